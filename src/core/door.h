// How a feature plugs into the application. Each feature folder has one door:
// an attach function that registers, on a Registrar, its listeners in their
// order, its commands (each decodes its own arguments) and the capability
// flags it announces to the page. The panel attaches the doors in a fixed
// order at start-up; a name registered twice stops the start.
#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/outlet.h"
#include "core/page_bridge.h"

namespace qv::core {

// A command's body. `args` is the argument object, already parsed strictly
// (an absent or null argument text arrives as an empty object); the body
// decodes its own members with the strict decoder.
using CommandBody =
    std::function<CommandResult(const Caller& caller, const nlohmann::json& args)>;

// An event or command name that a second door tried to take.
struct DuplicateName : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Registrar {
public:
    // Any shell (the window shell, or the fake in tests); a template so that
    // the ground needs only the shell's name, not its header.
    template <class S>
        requires std::derived_from<S, EventBinder> && std::derived_from<S, Outlet>
    explicit Registrar(S& shell) : events_in_(shell), outlet_(shell) {}
    Registrar(const Registrar&) = delete;
    Registrar& operator=(const Registrar&) = delete;

    // What a feature may do with the window shell (see core/outlet.h).
    Outlet& outlet() { return outlet_; }

    // A global listener for a page event (or one the back end emits itself).
    // Throws DuplicateName when another listener has the name. An event named
    // in the late order (below) is held and bound by bind_late(); any other
    // is bound at once, so a door's listeners keep the order it registers them.
    // "ui-ready" belongs to the panel's own door; a feature answers it with
    // on_ui_ready instead.
    void listen(std::string_view event, Listener listener);
    // The start-up handshake: the page sends "ui-ready" once it listens, and
    // every door may answer it (the tracker with its rows, the updater with a
    // staged update, the panel with "app-version"). Bound at once, in order.
    void on_ui_ready(Listener listener);
    // A command the page may invoke. Throws DuplicateName when taken.
    void command(std::string_view name, CommandBody body);
    // A capability flag announced as true in "app-version".
    void announce(std::string_view flag);

    // Page events whose listeners are bound late, after every door has
    // attached, in this order (the panel's table of page events). Set once by
    // the set-up step before the doors attach.
    void bind_late_in_order(std::vector<std::string> events);
    // Binds the held listeners in the late order; events nobody listened to
    // are skipped.
    void bind_late();

    // Keeps a feature's state alive as long as the registrar (the life of the
    // process in the program, one test in tests).
    template <class T, class... Args>
    T& own(Args&&... args) {
        auto p = std::make_shared<T>(std::forward<Args>(args)...);
        T& ref = *p;
        owned_.push_back({std::move(p), &typeid(T)});
        return ref;
    }
    // The first state of that type a door keeps; nothing when none does.
    // Tests reach a feature's state this way once the panel has set up.
    template <class T>
    T* find_owned() const {
        for (const auto& o : owned_)
            if (*o.type == typeid(T)) return static_cast<T*>(o.state.get());
        return nullptr;
    }

    // Event names in registration order.
    const std::vector<std::string>& events() const { return events_; }
    const std::vector<std::string>& capabilities() const { return capabilities_; }
    bool announced(std::string_view flag) const;
    bool has_command(std::string_view name) const;
    // Runs a registered command; nothing when no command has that name.
    std::optional<CommandResult> run_command(const Caller& caller, std::string_view name,
                                                       const nlohmann::json& args) const;

private:
    EventBinder& events_in_;
    Outlet& outlet_;
    std::vector<std::string> events_;
    std::map<std::string, CommandBody, std::less<>> commands_;
    std::vector<std::string> capabilities_;
    std::vector<std::string> late_order_;
    std::map<std::string, Listener, std::less<>> held_;
    struct Owned {
        std::shared_ptr<void> state;
        const std::type_info* type;
    };
    std::vector<Owned> owned_;
};

// The answer to a command whose argument `key` does not decode (missing,
// null or of the wrong type); the body is not run.
CommandResult arg_error(std::string_view command, std::string_view key);
// A successful answer carrying this JSON value.
CommandResult ok_json(const nlohmann::json& value);
CommandResult ok_json(const nlohmann::ordered_json& value);
// A failed answer with this error text.
CommandResult fail(std::string text);

// One feature's door.
struct Door {
    std::string_view name;
    std::function<void(Registrar&)> attach;
};

}  // namespace qv::core
