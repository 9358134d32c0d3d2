#include "net.hpp"

#include <mutex>

#include <curl/curl.h>
#include <openssl/ssl.h>

namespace dovrelan::net {

void ensure_provider() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A failure here means someone initialised the library first; their setup stays.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

}  // namespace dovrelan::net
