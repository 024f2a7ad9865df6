// Fixtures for the staff seat tests: a temporary HOME with a staff root and
// small helpers to lay seats out in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child_support.h"
#include "test_support.h"

namespace qv::test {

class SeatsTest : public ::testing::Test {
protected:
    TempHome home;
    std::filesystem::path root = home.path() / ".quillvane" / "staff";

    // A seat folder with the given character.md.
    std::filesystem::path seat(const std::string& name,
                               const std::string& character = "---\nname: Ada\n---\nYou are Ada.\n") {
        const auto dir = root / name;
        std::filesystem::create_directories(dir);
        write_file(dir / "character.md", character);
        return dir;
    }
    static bool exists(const std::filesystem::path& p) {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
    }
};

}  // namespace qv::test
