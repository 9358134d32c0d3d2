/*
 * Keeps one opener for the whole process behind a mutex and passes addresses to it.
 */
#include "host/url_opener.hpp"

#include <mutex>

namespace dovrelan::host {

namespace {

std::mutex opener_mutex;
UrlOpener installed;

}  // namespace

void set_url_opener(UrlOpener opener) {
  std::lock_guard lock(opener_mutex);
  installed = std::move(opener);
}

std::expected<void, std::string> open_url(const std::string& url) {
  UrlOpener opener;
  {
    // Only the copy is made under the lock, so a slow opener blocks nobody and one that calls
    // set_url_opener cannot deadlock.
    std::lock_guard lock(opener_mutex);
    opener = installed;
  }
  if (!opener) return std::unexpected(std::string("no browser in this host"));
  return opener(url);
}

}  // namespace dovrelan::host
