import { describe, expect, it } from "vitest";
import { findSensitiveDiffFiles, hasSecretLine, isSensitiveDiffFile, isSensitivePath, isSensitiveText, looksRandom, pathForAi, withoutSecretLines } from "./filter";

// Samples are assembled at run time from their published shapes, so that no source file looks like
// it holds a secret.
const j = (...parts: string[]) => parts.join("");
const alnum = (n: number) => "Ab3dE7gH9jK2mN5pQ8sT".repeat(8).slice(0, n);
const letters = (n: number) => "AbcdEfghIjklMnopQrstUvwxYz".repeat(4).slice(0, n);
const hex = (n: number) => "0a1b2c3d4e5f6789".repeat(8).slice(0, n);
const b64url = (n: number) => "eyJ4Ijo5fQ-Zk_3mQ7".repeat(8).slice(0, n);
const jwt = j("ey", "JhbGciOiJSUzI1NiIsImtpZCI6IkFCQyJ9", ".", "ey", "JzdWIiOiJzeXN0ZW06c2EiLCJleHAiOjF9", ".", b64url(43));
const body = (seed: string) => `${seed}${"MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7".repeat(2)}`.slice(0, 64);

describe("secret filter: published token formats", () => {
  it.each([
    ["Stripe secret key", j("sk", "_live_", alnum(24))],
    ["Stripe restricted key", j("rk", "_live_", alnum(24))],
    ["npm token", j("npm", "_", alnum(36))],
    ["PyPI token", j("pypi", "-AgEIcHlwaS5vcmc", b64url(60))],
    ["Hugging Face token", j("hf", "_", letters(34))],
    ["SendGrid key", j("SG", ".", b64url(22), ".", b64url(43))],
    ["JSON web token", jwt],
    ["DigitalOcean token", j("dop", "_v1_", hex(64))],
    ["Slack webhook", j("https://hooks.", "slack.com/services/T0000/B0000/", alnum(24))],
    ["Authorization header", j("Authorization: ", "Bearer ", alnum(32))],
  ])("%s", (_name, line) => expect(hasSecretLine(["plain", `value ${line} end`])).toBe(true));
});

describe("secret filter: secrets assigned to key-like names", () => {
  const pw = j("Tr0ub4", "dor&3x");
  it.each([
    // Found sent in the real window.
    ["kubeconfig token (a JWT)", `    token: ${jwt}`],
    ["kubeconfig token (opaque)", j("    token: ", "abcdef.", hex(16))],
    ["Terraform state", `            "password": "${pw}",`],
    ["Redis address without user", j("REDIS_URL=redis://:", pw, "@cache:6379/0")],
    ["JDBC query", j("url=jdbc:postgresql://db:5432/app?user=app&password=", pw, "&ssl=true")],
    ["quoted password", `password = "${pw}"`],
    ["32 hex digits as API key", j("api_key: ", hex(32))],
    // The forms of the formats people keep them in.
    ["env", j("export DB_PASSWORD=", pw)],
    ["env without separators", j("DBPASSWD=", pw)],
    ["TOML", j('client_secret = "', alnum(30), '"')],
    ["INI", j("pwd=", pw)],
    ["JSON camel case", j('{"apiKey": "', alnum(24), '"}')],
    ["dotted name", j("spring.datasource.password: ", pw)],
    ["YAML dash name", j("  x-api-key: ", alnum(20))],
    ["PHP array", j("'db_pass' => '", pw, "',")],
    ["Go assignment", j('authToken := "', alnum(20), '"')],
    ["XML element", j("<password>", pw, "</password>")],
    ["npm registry token", j("//registry.npmjs.org/:_authToken=", "123e4567-e89b-12d3-a456-", hex(12))],
    ["lower-case random text", j('secret: "', "kqzjxwvbnmplrtsyhgfdaoei", '"')],
    ["Kubernetes Secret manifest", "kind: Secret"],
  ])("%s is caught", (_name, line) => expect(hasSecretLine(["plain", line])).toBe(true));

  it.each([
    ["ssh remote", "url = git@github.com:org/repo.git"],
    ["https remote", "url = https://git.example.com/org/repo.git"],
    ["reference ${…}", "password: ${DB_PASSWORD}"],
    ["reference $VAR", "DB_PASSWORD=$POSTGRES_PASSWORD"],
    ["reference <…>", "api_key: <your key here>"],
    ["reference %…%", "set PASSWORD=%DB_PASS%"],
    ["reference {{…}}", 'password: "{{ vault_db_password }}"'],
    ["process.env", "const token = process.env.GITHUB_TOKEN;"],
    ["os.environ", 'api_key = os.environ["OPENAI_API_KEY"]'],
    ["Actions secret", "token: ${{ secrets.DEPLOY_TOKEN }}"],
    ["member access", "const token = response.data.accessToken;"],
    ["call", "password = getPassword(user)"],
    ["identifier", "auth: authMiddleware,"],
    ["number", "max_tokens: 4096"],
    ["type", "password: string;"],
    ["label", '"passwordLabel": "Password:"'],
    ["sentence", '"passwordHint": "At least 8 characters"'],
    ["words joined", 'PASSWORD_FIELD = "password_confirmation"'],
    ["placeholder", 'secret: "your-api-key-goes-here"'],
    ["masked", 'password: "********"'],
    ["endpoint", "token_url: https://oauth2.example.com/token"],
    ["file path", "private_key_path: /etc/ssl/private/server.pem"],
    ["date", "password_changed: 2024-01-01T10:00:00Z"],
    ["version", "token_version: 1.2.3-beta.1"],
    ["oauth client id", "oauth_client_id: 1234567890-abc123def456.apps.example.com"],
    ["author", 'author = "Jane Smith"'],
    ["tokenizer", 'tokenizer = "bert-base-uncased-v2"'],
    ["commit id", `commit ${hex(40)}`],
    ["UUID", "id: 123e4567-e89b-12d3-a456-426614174000"],
    ["lock-file integrity", j('"integrity": "sha512-', b64url(86), '=="')],
    ["public key", j("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI", alnum(43), " me@laptop")],
    ["Stripe publishable key", j("pk", "_live_", alnum(24))],
    ["address with user only", "https://deploy@git.example.com/team/repo.git"],
    ["address with masked password", "https://deploy:****@git.example.com/team/repo.git"],
    ["kind of another object", "kind: ConfigMap"],
  ])("%s passes", (_name, line) => expect(hasSecretLine(["plain", line])).toBe(false));

  it("tells random values from words", () => {
    expect([j("hunt", "er22x"), j("Xk9mP2", "qL7vR"), hex(32)].every(looksRandom)).toBe(true);
    expect(["changeme", "12345678", "Password", "CamelCaseName", "snake_case_words_here", "v2.10.3"].some(looksRandom)).toBe(false);
  });
});

describe("secret filter: credentials by their place and their name", () => {
  const b64 = (n: number) => "Zm9vQmFyKz0vYWJjRGVmMTIz+/Xy7Qk".repeat(8).slice(0, n);
  const word = j("blue", "canoe");
  const phrase = j("correct-horse", "-battery");
  const classic = alnum(24); // an Atlassian API token of the older kind, 24 letters and digits
  const families: [string, string[]][] = [
    ["passwords on command lines", [
      j("curl -u admin:", word, " https://api.example.com/v1"),
      j("curl -s --user=deploy:", phrase, " https://api.example.com"),
      j("curl -sS -ume:", word, " -X POST https://api.example.com"),
      j("http -a me:", word, " GET https://api.example.com"),
      j("docker login -u ci -p ", word, " registry.example.com"),
      j("podman login --password ", word, " quay.io"),
      j("sshpass -p '", phrase, "' ssh deploy@host"),
      j("mysql -uroot -p", word, " app"),
      j("mysqldump -u app -p'", phrase, "' shop > dump.sql"),
      j("wget --password=", word, " ftp://files.example.com/a"),
      j("  --db-password ", word, " \\"),
      j("redis-cli -h cache -a ", word, " ping"),
      j("keytool -importkeystore -srcstorepass ", word, " -destkeystore app.jks"),
      j("openssl pkcs12 -in a.p12 -passin pass:", word, " -nodes"),
      j("sqlcmd -S db -U sa -P ", word, " -Q 'select 1'"),
      j("mongosh -u admin -p ", word),
    ]],
    [".netrc lines in other files", [
      j("machine api.example.com login me password ", word),
      j("RUN echo \"machine git.example.com login ci password ", phrase, "\" > ~/.netrc"),
      j("machine git.example.com\n  login ci\n  password ", word),
      j("default login anonymous password ", word),
    ]],
    ["plain-word passwords under a password's name", [
      j("password: ", phrase),
      j("password = ", word),
      j("DB_PASSWORD=", word),
      j("export PGPASSWORD=", "letmein"),
      j("Server=db;Database=app;User Id=sa;Pwd=", word, ";"),
      j("jdbc:postgresql://db/app?user=app&password=", word, "&ssl=true"),
      j('{"password": "', "sunshine", '"}'),
      j("spring.datasource.password=", word),
      j("passphrase: ", phrase, "-staple"),
      j("<Password>", word, "</Password>"),
      j("admin_pass: ", word),
      j("Password=", "Bluecanoe"),
    ]],
    ["key material under names that end in key", [
      j("APP_KEY=base64:", b64(43), "="),
      j('storageKey: "', b64(44), '"'),
      j("    client-key-data: ", "LS0tLS1CRUdJTiBSU0Eg", b64(60)),
      j('encryption_key = "', hex(64), '"'),
      j("SIGNING_KEY=", b64(32)),
      j('"masterKey": "', alnum(32), '"'),
    ]],
    ["cloud keys and signatures", [
      j("az storage blob list --account-key ", b64(86), "=="),
      j("  primary: ", b64(86), "=="),
      j("https://acct.blob.core.windows.net/c/f.txt?sv=2022-11-02&sp=r&se=2030-01-01&sig=", b64(40).replace(/\+/g, "%2B").replace(/\//g, "%2F"), "%3D"),
      j("Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=send;SharedAccessKey=", b64(43), "="),
      j("HEROKU_API_KEY=", "HRKU-AA", b64url(58)),
      j("heroku token: ", "HRKU-AA", b64url(58)),
      j("MAILGUN_KEY=", hex(32), "-", hex(8), "-", hex(8)),
      j("mailgun: ", hex(32), "-", hex(8).slice(1), "f-", hex(8)),
      j('  "private_key_id": "', hex(40), '",'),
      j("curl -u me@example.com:", classic, " https://team.example.net/rest/api/3/myself"),
      j('requests.get(url, auth=("me@example.com", "', classic, '"))'),
      j('HTTPBasicAuth("me@example.com", "', classic, '")'),
    ]],
  ];
  it.each(families)("%s are withheld", (_family, spellings) => {
    expect(spellings.filter((line) => !hasSecretLine(["plain", ...line.split("\n")]))).toEqual([]);
    expect(spellings.filter((line) => !isSensitiveText("notes.md", `intro\n${line}\nend`))).toEqual([]);
  });

  it.each([
    ["hashes", [`sha256: ${hex(64)}`, `"hash": "${hex(40)}"`, j('"sha512": "', b64(86), '=="'), `checksum = "${hex(32)}"`]],
    ["ids", ["id: 123e4567-e89b-12d3-a456-426614174000", `"kid": "${hex(40)}"`, "kms_key_id: arn:aws:kms:eu-west-1:123456789012:key/123e4567-e89b-12d3-a456-426614174000", "idempotencyKey: 123e4567-e89b-12d3-a456-426614174000"]],
    ["integrity strings", [j('"integrity": "sha512-', b64(86), '=="'), j("integrity sha512-", b64(86), "==")]],
    ["public keys", [j("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI", alnum(43), " me@laptop"), j('publicKey: "MFkwEwYHKoZIzj0CAQYI', b64(60), '"'), j("public_key: ", b64(86), "==")]],
    ["references", [
      "password: ${{ secrets.DB_PASSWORD }}", "        secretKeyRef:", "          key: password", "secretKeyRef: {name: db, key: password}",
      'curl -u "$USER:$API_TOKEN" https://api.example.com', 'mysql -u app -p"$MYSQL_PWD" shop', "docker login -u ci -p $CI_REGISTRY_PASSWORD reg.example.com",
      "--password ${{ secrets.PASS }}", "machine git.example.com login ci password $NETRC_PASSWORD", "APP_KEY=${APP_KEY}",
    ]],
    ["placeholders", ["password: changeme", "password: <your-password>", "DB_PASSWORD=your_password_here", 'password: "xxxxxxxx"', "password: test", "Pwd=******;"]],
    ["code and labels", [
      "password = await hash(input)", "const password = form.password.value;", "password: z.string().min(8),", "password = getpass()",
      '"password": "Password"', 'password: "Parola"', 'autocomplete: { password: "new-password" }', "passwordInput: PasswordInput;",
      "PASSWORD_RESET_TIMEOUT=259200", "password_min_length: 12", "const password = hashed;", "self.password = plain", "password: Contraseña",
    ]],
    ["keys that are no secret", ['primaryKey: "id"', `cacheKey: "${hex(24)}"`, 'key: "0000abcd"', 'i18nKey: "settings.title"', "sortKey: createdAt", "keyboard: us",
      "<key>NSCameraUsageDescription</key>", 'key: "user_42_profile_settings"']],
    ["command lines without credentials", ["mysql -u app -p shop", "docker login --password-stdin reg.example.com", "ssh deploy@login.example.com -p 2222", "docker run -u 1000:1000 app", "git push -u origin main", "psql -h db -U app",
      "openssl pkcs12 -in a.p12 -passin env:P12_PASS -nodes", "mysql --password --host db", "openssl req -key server.key -out x.csr"]],
  ])("%s pass", (_kind, lines) => {
    expect(lines.filter((line) => hasSecretLine(["plain", line]))).toEqual([]);
  });
});

describe("secret filter: key bodies", () => {
  const keyBody = [body("MIIEvQ"), body("BAQEFA"), body("kqhkiG"), body("9w0BAQ"), "AbC1==", "-----END RSA PRIV" + "ATE KEY-----"];
  it("catches the base64 body of a key whose first line is outside the hunk", () => {
    expect(hasSecretLine(["@@ -3,4 +3,4 @@", ...keyBody.slice(0, 4)])).toBe(true);
  });
  it("lets a certificate's body, a few base64 lines in prose and lock-file hashes pass", () => {
    expect(hasSecretLine(["-----BEGIN CERTIFICATE-----", ...keyBody.slice(0, 4), "-----END CERTIFICATE-----"])).toBe(false);
    expect(hasSecretLine(["Some text", body("MIIEvQ"), "more text", "and more", body("BAQEFA"), "end"])).toBe(false);
    expect(hasSecretLine(Array.from({ length: 5 }, (_, i) => j(`  "node_modules/p${i}": { "integrity": "sha512-`, b64url(86), '==" },')))).toBe(false);
  });
  it("finds a key body in a whole diff's text beside code and a certificate, and removes only its lines", () => {
    const code = Array.from({ length: 100 }, (_, i) => `+const value${i} = compute(${i});`);
    const cert = ["+-----BEGIN CERTIFICATE-----", ...keyBody.slice(0, 3).map((l) => `+${l}`), "+-----END CERTIFICATE-----"];
    const key = ["diff --git a/keys/deploy b/keys/deploy", "@@ -2,3 +2,3 @@", ...keyBody.slice(0, 3).map((l) => `+${l}`)];
    const text = [...code, ...cert, ...key, "+done"].join("\n");
    expect(isSensitiveText("branch.diff", text)).toBe(true);
    expect(withoutSecretLines(text)).toBe([...code, ...cert, ...key.slice(0, 2), "+done"].join("\n"));
    expect(isSensitiveText("branch.diff", [...code, ...cert].join("\n"))).toBe(false);
  });

  it("withholds the body lines when it removes secret lines from a text", () => {
    expect(withoutSecretLines(["Key rotated", ...keyBody.slice(0, 4)].join("\n"))).toBe("Key rotated");
    expect(withoutSecretLines(`keep\npassword = "${j("Xk9mP2", "qL7vR")}"\nalso`)).toBe("keep\nalso");
  });
});

describe("secret filter: file names", () => {
  const tokenName = j("tokens/", "gh", "p_", alnum(36), ".txt");
  it.each([
    ["prod.env", true], [".env-prod", true], [".env_staging", true], ["k8s/secret.yaml", true], ["deploy/db-secret.yml", true],
    ["id_ed25519_work", true], ["id_rsa_backup", true], [".pgpass", true], [".docker/config.json", true], [".kube/config", true],
    ["clusters/prod.kubeconfig", true], ["terraform.tfstate", true], ["infra/terraform.tfstate.backup", true], [".npmrc.bak", true],
    [tokenName, true], [j("dumps/", "redis://:", "Sup3rS3cret", "@cache.txt"), true],
    [".env-example", false], [".env.sample".replace(".sample", "-sample"), false], ["docs/config.json", false], [".kube/cache/x.json", false],
    ["k8s/deployment.yaml", false], ["src/secretary.yaml", false], ["src/id_token.ts", false], ["environment.ts", false],
    [`src/${hex(40)}.patch`, false], ["src/123e4567-e89b-12d3-a456-426614174000.json", false],
  ])("%s → %s", (path, sensitive) => expect(isSensitivePath(path)).toBe(sensitive));

  it("withholds a name that carries a token, from the file list too", () => {
    expect(pathForAi(tokenName)).not.toContain("_");
    expect(pathForAi("src/app.ts")).toBe("src/app.ts");
    const file = { path: tokenName, hunks: [] };
    expect(isSensitiveDiffFile(file)).toBe(true);
  });
});

describe("secret filter: a whole change in slices", () => {
  const hunkFile = (path: string, lines: string[]) => ({
    path,
    hunks: [{ header: "@@ -0,0 +1 @@", old_start: 0, old_lines: 0, new_start: 1, new_lines: lines.length, lines: lines.map((content) => ({ type: "add" as const, content })) }],
  });
  const filler = (n: number) => Array.from({ length: n }, (_, i) => `const value${i} = compute(${i});`);
  const keyBody = Array.from({ length: 300 }, (_, i) => body(["MIIEvQ", "BAQEFA", "kqhkiG"][i % 3]));

  it("withholds the same files as one file at a time, with secrets and key bodies across slices", async () => {
    const files = [
      hunkFile("src/plain.ts", filler(1000)),
      hunkFile("src/late.ts", [...filler(600), j('password = "', j("Xk9mP2", "qL7vR"), '"')]),
      hunkFile("keys/body.txt", keyBody),
      hunkFile(".env.local", ["A=1"]),
      hunkFile("src/other.ts", filler(10)),
    ];
    const found = await findSensitiveDiffFiles(files);
    expect([...found]).toEqual(files.filter(isSensitiveDiffFile).map((f) => f.path));
    expect([...found]).toEqual(["src/late.ts", "keys/body.txt", ".env.local"]);
  });
});

describe("secret filter: credentials of other tools, by family", () => {
  const word = j("blue", "canoe");
  const phrase = j("correct-horse", "-battery");
  const pw = j("Tr0ub4", "dor&3x");
  const crypt = (n: number) => "aZ9./bY8xW7vU6tS5rQ4pO3nM2lK1jI0hG".repeat(3).slice(0, n);
  const hexLines = (n: number) => Array.from({ length: n }, (_, i) => hex(32).slice(i % 16) + hex(32).slice(0, i % 16));
  const discord = j("MTA4", alnum(22), ".", "Gh7x2Q", ".", b64url(38));
  const firebase = j("AAAA", alnum(7), ":APA91b", b64url(134));
  const b64 = (n: number) => "Zm9vQmFyKz0vYWJjRGVmMTIz+/Xy7Qk".repeat(8).slice(0, n);
  // Each family: the files it turns up in, and what must still pass.
  const families: { family: string; caught: [string, string][]; passing: string[] }[] = [
    {
      family: ".pgpass lines",
      caught: [
        ["Dockerfile", j('RUN echo "db.example.com:5432:app:app:', word, '" > /root/.pgpass')],
        ["setup.sh", j("echo 'localhost:*:*:postgres:", phrase, "' >> ~/.pgpass")],
        ["docs/replication.md", j("    10.0.0.5:5432:*:replicator:", pw)],
        ["values.yaml", j("pgpass: db:5432:shop:shop:", pw)],
        ["configmap.yaml", j('  .pgpass: "*:*:*:app:', word, '"')],
      ],
      passing: ["hostname:port:database:username:password", "*:*:*:*:password", "localhost:5432:app:app:$PGPASSWORD",
        'echo "db:5432:app:app:${DB_PASS}" > ~/.pgpass', "started at 10:30:00 on host a"],
    },
    {
      family: "htpasswd hashes",
      caught: [
        ["nginx/users", j("admin:$apr1$", crypt(8), "$", crypt(22))],
        ["docker-compose.yml", j('      - "traefik.http.middlewares.auth.basicauth.users=admin:$$apr1$$', crypt(8), "$$", crypt(22), '"')],
        ["users.txt", j("deploy:$2y$10$", crypt(53))],
        ["Dockerfile", j("RUN echo 'ops:$2b$12$", crypt(53), "' > /etc/nginx/.htpasswd")],
        ["ingress.yaml", j("  auth: ci:{SHA}", b64(27), "=")],
        ["shadow.txt", j("root:$6$", crypt(16), "$", crypt(86), ":19000:0:99999:7:::")],
      ],
      passing: ["htpasswd -c /etc/nginx/.htpasswd admin", 'htpasswd -bB users.txt ci "$CI_PASS"', "auth_basic_user_file /etc/nginx/.htpasswd;",
        'cp "$1$HOME" "$2"', "echo $1$2"],
    },
    {
      family: "redis passwords",
      caught: [
        ["redis.conf", j("requirepass ", word)],
        ["redis.conf", j('masterauth "', phrase, '"')],
        ["docker-compose.yml", j("    command: redis-server --requirepass ", pw)],
        ["deploy.sh", j("redis-cli CONFIG SET requirepass '", phrase, "'")],
      ],
      passing: ["requirepass ${REDIS_PASSWORD}", "# requirepass foobared", 'requirepass "$REDIS_PASSWORD"', 'command: redis-server --requirepass "${REDIS_PASSWORD}"'],
    },
    {
      family: "OpenVPN static keys",
      caught: [
        ["client.ovpn", ["<tls-auth>", "-----BEGIN OpenVPN Static key V1-----", ...hexLines(16), "-----END OpenVPN Static key V1-----", "</tls-auth>"].join("\n")],
        ["keys/ta.txt", ["#", "# 2048 bit OpenVPN static key", "#", "-----BEGIN OpenVPN Static key V1-----", ...hexLines(16)].join("\n")],
        // The middle of one, as a hunk shows it.
        ["server.conf", hexLines(6).join("\n")],
      ],
      passing: ["tls-auth ta.key 1", "key-direction 1", "secret static.key", [hex(32), "plain", hex(32)].join("\n")],
    },
    {
      family: "Okta tokens",
      caught: [
        ["okta.sh", j('curl -H "Authorization: SSWS ', "00", alnum(40), '" https://dev-1.okta.com/api/v1/users')],
        ["client.ts", j("headers: { Authorization: `SSWS ", "00", alnum(40), "` }")],
        ["client.py", j('headers = {"Authorization": "SSWS ', "00", alnum(40), '"}')],
        ["users.http", j("Authorization: SSWS ", "00", alnum(40))],
      ],
      passing: ["Authorization: SSWS ${OKTA_API_TOKEN}", 'headers = {"Authorization": f"SSWS {token}"}', "headers['Authorization'] = 'SSWS ' + token"],
    },
    {
      family: "Firebase legacy server keys",
      caught: [
        ["send.sh", j('curl -H "Authorization: key=', firebase, '" https://fcm.googleapis.com/fcm/send')],
        ["config.js", j('const serverKey = "', firebase, '";')],
        ["notes.md", j("FCM_SERVER_KEY=", firebase)],
      ],
      passing: ["Authorization: key=$FCM_SERVER_KEY", 'headers: { Authorization: `key=${serverKey}` }'],
    },
    {
      family: "Algolia and Twilio keys as arguments",
      caught: [
        ["search.js", j('const client = algoliasearch("', "ABCD1234EF", '", "', hex(32), '");')],
        ["index.py", j("client = SearchClient.create('", "ABCD1234EF", "', '", hex(32), "')")],
        ["sms.py", j('client = Client("AC', hex(32), '", "', hex(32), '")')],
        ["sms.js", j("const client = require('twilio')('AC", hex(32), "', '", hex(32), "');")],
        ["sms.rb", j("client = Twilio::REST::Client.new 'AC", hex(32), "', '", hex(32), "'")],
        ["send.sh", j("curl -u AC", hex(32), ":", hex(32), " https://api.twilio.com/2010-04-01/Accounts")],
      ],
      passing: ['algoliasearch("ABCD1234EF", process.env.ALGOLIA_KEY)', j('client = Client("AC', hex(32), '", os.environ["TWILIO_AUTH_TOKEN"])'), "algoliasearch(appId, apiKey)",
        j('twilio api:core:messages:list --account-sid AC', hex(32))],
    },
    {
      family: "Discord bot tokens",
      caught: [
        ["bot.py", j('client.run("', discord, '")')],
        ["bot.js", j("client.login('", discord, "');")],
        ["run.sh", j("python bot.py ", discord)],
        ["docker-compose.yml", j("    command: node bot.js ", discord)],
      ],
      passing: ['client.run(os.getenv("DISCORD_TOKEN"))', "client.login(process.env.DISCORD_TOKEN);", "Module2ConfigurationLoader.Helper.loadEverythingFromTheFileNow"],
    },
    {
      family: "Docker registry logins for Kubernetes",
      caught: [
        ["pull-secret.yaml", j("  .dockerconfigjson: ", "eyJhdXRocyI6", b64(60))],
        ["secret.json", j('  "data": { ".dockerconfigjson": "', "ewogICJhdXRocyI6", b64(60), '" }')],
        ["values.yaml", j("imagePullSecret: ", "eyJhdXRocyI6", b64(60))],
        ["deploy.sh", j("kubectl create secret generic regcred --from-literal=.dockerconfigjson=", "eyJhdXRocyI6", b64(60))],
      ],
      passing: ["type: kubernetes.io/dockerconfigjson", "  .dockerconfigjson: {{ .Values.pullSecret | b64enc }}", "  .dockerconfigjson: ${DOCKER_CONFIG_B64}"],
    },
    {
      family: "Terraform defaults under a secret's name",
      caught: [
        ["variables.tf", ['variable "db_password" {', "  type      = string", `  default   = "${pw}"`, "  sensitive = true", "}"].join("\n")],
        ["main.tf", ['variable "api_token" {', '  description = "Token for the API"', `  default = "${alnum(32)}"`, "}"].join("\n")],
        ["vars.tf", `variable "admin_pass" { default = "${word}" }`],
        ["modules/app/variables.tf", ['variable "client_secret" {', "", "  type = string", "", `  default = "${alnum(24)}"`, "}"].join("\n")],
      ],
      passing: [['variable "db_password" {', "  type = string", "  sensitive = true", "}"].join("\n"), ['variable "region" {', '  default = "eu-west-1"', "}"].join("\n"),
        "  password = var.db_password", ['variable "db_password" {', "  default = var.x", "}"].join("\n"), ['variable "db_password" {', "  default = null", "}"].join("\n")],
    },
    {
      family: "New Relic license keys",
      caught: [
        ["newrelic.yml", j("  license_key: ", "eu01xx", hex(30), "NRAL")],
        ["Dockerfile", j("ENV NEW_RELIC_LICENSE_KEY=", hex(36), "NRAL")],
        ["newrelic.js", j("  license_key: '", hex(36), "NRAL',")],
        ["run.sh", j("docker run -e NRIA_LICENSE_KEY=", hex(36), "NRAL newrelic/infrastructure")],
      ],
      passing: ["license_key: ${NEW_RELIC_LICENSE_KEY}", "license_key: '<%= ENV[\"NEW_RELIC_LICENSE_KEY\"] %>'", "NEW_RELIC_LICENSE_KEY=$NR_KEY"],
    },
  ];

  it.each(families)("$family are withheld in every file kind, and their near-misses pass", ({ caught, passing }) => {
    expect(caught.filter(([path, text]) => !isSensitiveText(path, `intro\n${text}\nend`))).toEqual([]);
    expect(caught.filter(([, text]) => !hasSecretLine(["plain", ...text.split("\n")]))).toEqual([]);
    expect(caught.filter(([, text]) => withoutSecretLines(`keep\n${text}\nalso`) !== "keep\nalso" && hasSecretLine(withoutSecretLines(text).split("\n")))).toEqual([]);
    expect(passing.filter((text) => hasSecretLine(["plain", ...text.split("\n")]))).toEqual([]);
  });
});

describe("secret filter: records over several lines", () => {
  const word = j("blue", "canoe");
  const pw = j("Tr0ub4", "dor&3x");
  const records: [string, string[]][] = [
    [".netrc entry", ["machine git.example.com", "  login ci", `  password ${word}`]],
    [".netrc entry, unindented", ["machine api.example.com", "login me", "account team", `password ${pw}`]],
    ["YAML value on the next line", ["  password:", `    ${pw}`]],
    ["YAML block value", ["  api_token: >-", `    ${alnum(32)}`]],
    ["Kubernetes environment entry", ["        - name: DB_PASSWORD", `          value: ${word}`]],
    ["Kubernetes environment entry, quoted", ["  - name: API_TOKEN", `    value: "${alnum(28)}"`]],
    ["JSON environment entry", ['      "name": "DB_PASSWORD",', `      "value": "${pw}"`]],
    ["Terraform variable", ['variable "db_password" {', "  type = string", "", '  description = "Main database"', `  default = "${pw}"`]],
  ];

  it.each(records)("%s: both functions catch it, and every line of it is taken out of a text", (_name, record) => {
    expect(hasSecretLine(["plain", ...record, "end"])).toBe(true);
    expect(isSensitiveText("notes.md", ["plain", ...record, "end"].join("\n"))).toBe(true);
    expect(withoutSecretLines(["Intro", ...record, "Outro"].join("\n"))).toBe("Intro\nOutro");
  });

  it.each([
    ["nested mapping", ["auth:", "  username: deploy", "  password: ${DB_PASSWORD}"]],
    ["secret reference", ["        - name: DB_PASSWORD", "          valueFrom:", "            secretKeyRef:", "              name: db", "              key: password"]],
    ["list under a key name", ["tokens:", "  - read", "  - write"]],
    ["reference on the next line", ["password:", "  ${DB_PASSWORD}"]],
    ["environment entry from a variable", ["  - name: API_TOKEN", "    value: $(API_TOKEN)"]],
    ["plain setting", ["  - name: LOG_LEVEL", "    value: debug"]],
  ])("%s passes", (_name, lines) => {
    expect(hasSecretLine(lines)).toBe(false);
    expect(withoutSecretLines(lines.join("\n"))).toBe(lines.join("\n"));
  });

  const hunkFile = (lines: string[]) => ({
    path: "deploy/notes.txt",
    hunks: [{ header: "@@ -0,0 +1 @@", old_start: 0, old_lines: 0, new_start: 1, new_lines: lines.length, lines: lines.map((content) => ({ type: "add" as const, content })) }],
  });
  const filler = (n: number) => Array.from({ length: n }, (_, i) => `step ${i}: build the thing`);

  it("withholds a record that a slice boundary cuts, as the whole-hunk check does, wherever it falls", async () => {
    const missed: string[] = [];
    for (const [name, record] of records) {
      // The hunk's header is the first line read, so the record starts at lines 90 to 100 of the slice.
      for (let at = 89; at <= 99; at++) {
        const file = hunkFile([...filler(at), ...record, ...filler(30)]);
        expect(isSensitiveDiffFile(file)).toBe(true);
        if (!(await findSensitiveDiffFiles([file])).has(file.path)) missed.push(`${name} at ${at}`);
      }
    }
    expect(missed).toEqual([]);
  });
});
