/*
 * Turns raw inotify events into debounced batches of paths. watch() walks the tree on the caller's
 * thread and fills dirs_. Meanwhile run(), on the thread the constructor starts, polls for events,
 * lets read_events() resolve them through dirs_ into pending_, and hands finished batches to the
 * handler. mutex_ guards dirs_ and the pending changes, and it is never held while the handler
 * runs. create() comes first, then watch(), which sets the root that skip_dir paths are relative
 * to.
 */
#include "watcher/recursive_watcher.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace dovrelan::watcher {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

}  // namespace

std::expected<std::unique_ptr<RecursiveWatcher>, std::string> RecursiveWatcher::create(Options options,
                                                                                      Handler handler) {
  // Non-blocking reads let read_events() drain the queue and return; a blocking read would keep
  // run() from seeing the stop signal.
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  int stop = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop < 0) {
    // close() may change errno, so the cause is kept first.
    int err = errno;
    ::close(fd);
    return std::unexpected(os_error(err));
  }
  return std::unique_ptr<RecursiveWatcher>(new RecursiveWatcher(std::move(options), std::move(handler), fd, stop));
}

RecursiveWatcher::RecursiveWatcher(Options options, Handler handler, int inotify_fd, int stop_fd)
    : options_(std::move(options)), handler_(std::move(handler)), inotify_fd_(inotify_fd), stop_fd_(stop_fd) {
  thread_ = std::thread([this] { run(); });
}

RecursiveWatcher::~RecursiveWatcher() {
  uint64_t one = 1;
  // The write makes stop_fd_ readable and wakes poll() even when it waits without a timeout. The
  // thread is joined before the descriptors close because it still uses them; changes still
  // pending are dropped.
  [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(inotify_fd_);
  ::close(stop_fd_);
}

size_t RecursiveWatcher::watch_count() const {
  std::lock_guard lock(mutex_);
  return dirs_.size();
}

std::expected<void, std::string> RecursiveWatcher::watch(const fs::path& root) {
  {
    std::lock_guard lock(mutex_);
    root_ = root;
  }
  return add_tree(root, true, false);
}

std::expected<void, std::string> RecursiveWatcher::add_tree(const fs::path& top, bool is_root, bool report) {
  std::vector<fs::path> stack{top};
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    bool this_is_root = is_root && dir == top;
    if (!this_is_root && options_.skip_dir && options_.skip_dir(dir.lexically_relative(root_))) continue;
    // The root may be a symbolic link; links below it are not followed, so the walk cannot leave
    // the tree through one.
    int wd = inotify_add_watch(inotify_fd_, dir.c_str(), kMask | IN_ONLYDIR | (this_is_root ? 0 : IN_DONT_FOLLOW));
    if (wd < 0) {
      int err = errno;
      // The watch limit ends the whole watch; a folder that vanished or turned out not to be a
      // folder during the walk is simply not there any more.
      if (this_is_root || err == ENOSPC || err == ENOMEM) return std::unexpected(os_error(err));
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      // inotify returns the same descriptor for a folder it already watches, so after a move
      // inside the tree this replaces the old path with the new one.
      dirs_[wd] = dir;
    }
    // Listing follows the watch: a subfolder created meanwhile is either listed or raises an
    // event, where the reverse order could miss it.
    DIR* d = ::opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      fs::path child = dir / name;
      bool is_dir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_dir = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      if (report) record(child);
      if (is_dir) stack.push_back(std::move(child));
    }
    ::closedir(d);
  }
  return {};
}

void RecursiveWatcher::record(const fs::path& path) {
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  if (pending_.empty()) first_change_ = now;
  last_change_ = now;
  // A path already pending is not added again, but its change still moved last_change_ and so
  // prolongs the wait for quiet.
  if (pending_index_.emplace(path.native(), pending_.size()).second) pending_.push_back(path);
}

void RecursiveWatcher::read_events() {
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
    if (n <= 0) return;
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      p += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        handler_(std::unexpected(std::string("inotify event queue overflowed")));
        continue;
      }
      fs::path dir;
      {
        // The lock ends with this block, before record() takes the same non-recursive mutex.
        std::lock_guard lock(mutex_);
        auto it = dirs_.find(ev->wd);
        if (it == dirs_.end()) continue;
        dir = it->second;
        // The kernel has already removed this watch, for example because the folder was deleted.
        if (ev->mask & IN_IGNORED) {
          dirs_.erase(it);
          continue;
        }
      }
      fs::path path = ev->len > 0 ? dir / ev->name : dir;
      record(path);
      // A folder that appears (created or moved in) gets watches, and whatever was written into it
      // before its watch existed is reported now.
      if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
        auto added = add_tree(path, false, true);
        if (!added) handler_(std::unexpected(added.error()));
      }
    }
  }
}

void RecursiveWatcher::run() {
  for (;;) {
    int timeout = -1;
    {
      std::lock_guard lock(mutex_);
      if (!pending_.empty()) timeout = int(options_.tick.count());
    }
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int r = ::poll(fds, 2, timeout);
    if (r < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    if (r > 0 && fds[0].revents) read_events();

    std::vector<fs::path> batch;
    {
      std::lock_guard lock(mutex_);
      auto now = std::chrono::steady_clock::now();
      // Deliver once the tree has been quiet for the debounce time; a tree that never goes quiet
      // still reports every few debounce periods.
      bool quiet = now - last_change_ >= options_.debounce;
      // With the defaults, a tree changed every 100 ms is never quiet for 800 ms, so its batch
      // goes out about 3200 ms after the first change.
      bool overdue = now - first_change_ >= options_.debounce * 4;
      if (!pending_.empty() && (quiet || overdue)) {
        batch.swap(pending_);
        pending_index_.clear();
      }
    }
    if (!batch.empty()) handler_(std::move(batch));
  }
}

}  // namespace dovrelan::watcher
