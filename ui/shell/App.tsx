export function App() {
  return (
    <div className="app-frame" data-testid="app-frame">
      <header className="app-titlebar">Dovrelan</header>
      <main className="app-main">
        <p>No repository is open.</p>
      </main>
    </div>
  );
}
