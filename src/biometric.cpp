/*
 * Answers four commands with the fixed results of the functions at the top. The commands are
 * registered while the constants below are initialised, so nothing here has to be called to set
 * them up. Storing, loading and deleting hand their step to the blocking pool, and its callback
 * turns the result into the reply; the availability check answers directly.
 */
#include "biometric.hpp"

#include "command_bus.hpp"
#include "runtime/blocking.hpp"

namespace dovrelan::biometric {

bool available() { return false; }

std::expected<void, std::string> store(std::string_view) {
  return std::unexpected(std::string("touch id unavailable"));
}

std::expected<std::optional<std::string>, std::string> load(std::string_view) { return std::optional<std::string>{}; }

std::expected<void, std::string> remove() { return {}; }

namespace {

const bool available_registered = register_command(
    "biometric_available", [](CommandContext&, const Args&) -> Reply { return Json(available()); });

const bool store_registered =
    register_async_command("biometric_store", [](CommandContext&, const Args& args, Responder respond) {
      auto secret = args.get<std::string>("secret");
      // A secret that is missing or can't be decoded is answered with the decoding error, before
      // any work is queued.
      if (!secret) return respond(std::unexpected(secret.error()));
      // Not trimmed: a secret of blanks is a secret.
      if (secret->empty()) return respond(std::unexpected(std::string("secret required")));
      // The secret moves into the task because the arguments belong to the dispatching call and
      // may be gone when the task runs.
      blocking([secret = std::move(*secret)] { return store(secret); },
               [respond](std::expected<void, std::string> r) { respond(to_reply(std::move(r))); });
    });

const bool load_registered =
    register_async_command("biometric_load", [](CommandContext&, const Args& args, Responder respond) {
      auto reason = args.get<std::string>("reason");
      if (!reason) return respond(std::unexpected(reason.error()));
      blocking([reason = std::move(*reason)] { return load(reason); },
               [respond](std::expected<std::optional<std::string>, std::string> r) {
                 if (!r) return respond(std::unexpected(r.error()));
                 // Finding nothing is a success with a null value, so callers can tell it from a
                 // failed load.
                 respond(*r ? Json(**r) : Json(nullptr));
               });
    });

const bool delete_registered =
    register_async_command("biometric_delete", [](CommandContext&, const Args&, Responder respond) {
      blocking([] { return remove(); },
               [respond](std::expected<void, std::string> r) { respond(to_reply(std::move(r))); });
    });

}  // namespace

}  // namespace dovrelan::biometric
