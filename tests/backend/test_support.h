// Shared fixtures for back-end tests: temporary folders, a temporary HOME and
// an application on the recording fake shell.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "config/permissions.h"
#include "app/app.h"
#include "platform/fake/fake_shell.h"

namespace qv::test {

// A fresh folder under the system's temporary folder ("<prefix>-XXXXXX"),
// removed with everything in it when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "qv-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Makes a fresh folder and points HOME at it for the test's lifetime.
class TempHome {
public:
    TempHome() {
        if (const char* old = std::getenv("HOME")) old_home_ = old;
        ::setenv("HOME", dir_.path().c_str(), 1);
    }
    ~TempHome() {
        if (old_home_.empty())
            ::unsetenv("HOME");
        else
            ::setenv("HOME", old_home_.c_str(), 1);
    }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_{"qv-home"};
    std::string old_home_;
};

inline platform::Caller main_caller() { return {"main", "quillvane://localhost/index.html", true}; }

inline platform::Monitor monitor(int x, int y, int w, int h, double scale, int menu_bar = 0) {
    return platform::Monitor{"m", {x, y, w, h}, {x, y + menu_bar, w, h - menu_bar}, scale};
}

// An application on the fake shell with window "main" and one monitor.
struct FakeApp {
    platform::FakeShell shell;
    app::App app{shell};
    FakeApp() {
        shell.set_gate([](const platform::Caller& c) { return config::admitted(c); });
    }
    void add_main_window() {
        platform::WindowSpec spec;
        spec.label = "main";
        spec.width = 34;
        spec.height = 58;
        shell.create_window(spec, nullptr);
    }
};

}  // namespace qv::test
