// The catalogue scan over a synthetic home folder: 5,000 skills (in group
// folders, some reached a second time through a link from another harness),
// 500 agents, 200 MCP servers over three configuration files, 20 staff seats
// and a fake `openclaw` listing 10 agents. "Cold" starts with empty caches
// (the OpenClaw command runs, every seat is read); "warm" is the scan the page
// asks for on every focus, with both caches filled.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "roster/scan.h"
#include "roster/sources.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::roster;

// Makes missing parent folders, so callers can name a deep path directly. The stream is a
// temporary and closes at the end of its statement, so the text is on file before the mode is set.
// chmod gives the exact mode, whatever the umask took away.
void write(const fs::path& p, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    ::chmod(p.c_str(), mode);
}

// Owns the synthetic home folder for the life of the process: the constructor fills it and points
// HOME at it, the destructor deletes it.
struct Tree {
    fs::path home;
    fs::path bin;

    Tree() {
        // mkdtemp replaces the six X's in place, so it needs a writable string, and home is taken
        // from that string afterwards.
        std::string dir = (fs::temp_directory_path() / "qv-roster-bench-XXXXXX").string();
        if (!::mkdtemp(dir.data())) std::abort();
        home = dir;
        bin = home / "bin";
        const std::string body = "\n\nUse this skill when the task at hand needs it.\n";
        // 500 groups of 10 give the 5,000 skills.
        for (int g = 0; g < 500; ++g) {
            for (int s = 0; s < 10; ++s) {
                const std::string name = "skill-" + std::to_string(g) + "-" + std::to_string(s);
                write(home / ".claude/skills" / ("group-" + std::to_string(g)) / name / "SKILL.md",
                      "---\nname: " + name + "\ndescription: >-\n  Does " + name + " things.\nauthor: bench\n---" + body);
            }
        }
        // Creating a link does not create its parent folder. The 50 links cover the first 50
        // groups, so 500 of the 5,000 skills can be reached by two paths.
        fs::create_directories(home / ".agents/skills");
        for (int g = 0; g < 50; ++g)
            fs::create_symlink(home / ".claude/skills" / ("group-" + std::to_string(g)),
                               home / ".agents/skills" / ("group-" + std::to_string(g)));
        // Odd numbers become files with a front matter block, even ones files with only a heading,
        // 250 of each, so both forms are read.
        for (int a = 0; a < 500; ++a) {
            const std::string name = "agent-" + std::to_string(a);
            if (a % 2)
                write(home / ".claude/agents" / (name + ".md"), "---\nname: " + name + "\ndescription: reviews\n---\n");
            else
                write(home / ".gemini/agents/team" / (name + ".md"), "Intro\n# " + name + " helper\n");
        }
        // The comma goes before every entry but the first: m = 0 adds "srv0", m = 1 adds ,"srv1".
        // The three files hold 100, 50 and 50 servers.
        std::string claude = "{\"mcpServers\":{";
        for (int m = 0; m < 100; ++m)
            claude += (m ? ",\"" : "\"") + ("srv" + std::to_string(m)) + "\":{\"command\":\"npx\",\"args\":[\"-y\",\"pkg\"]}";
        claude += "},\"claudeAiMcpEverConnected\":[\"Gmail\",\"Drive\"]}";
        write(home / ".claude.json", claude);
        std::string gemini = "{\"mcpServers\":{";
        for (int m = 0; m < 50; ++m)
            gemini += (m ? ",\"" : "\"") + ("g" + std::to_string(m)) + "\":{\"url\":\"https://x/mcp\"}";
        write(home / ".gemini/settings.json", gemini + "}}");
        std::string toml;
        for (int m = 0; m < 50; ++m)
            toml += "[mcp_servers.c" + std::to_string(m) + "]\ncommand = \"uvx\"\nargs = [\"tool\"]\n";
        write(home / ".codex/config.toml", toml);
        for (int s = 1; s <= 20; ++s)
            write(home / ".quillvane/staff" / ("agent-" + std::to_string(s)) / "character.md",
                  "---\nname: Seat " + std::to_string(s) + "\nscope: ~/work\n---\nPersona text.\n");
        // The list goes into a single-quoted shell word in the script below, so it must hold no
        // single quote; the JSON uses double quotes only.
        std::string list = "[";
        for (int a = 0; a < 10; ++a)
            list += std::string(a ? "," : "") + "{\"id\":\"oc" + std::to_string(a) + "\",\"model\":\"m\"}";
        // Needs the execute bits, as this file is run as a command, unlike the others.
        write(bin / "openclaw", "#!/bin/sh\nprintf '%s' '" + list + "]'\n", 0755);
        ::setenv("HOME", home.c_str(), 1);
    }
    ~Tree() {
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    OpenClawSource::Options openclaw() const {
        OpenClawSource::Options o;
        // The bench folder comes first, so the fake command is found before an installed one. The
        // folder name is copied into the function, which therefore does not depend on this Tree.
        o.launch_path = [b = bin.string()](std::string_view) { return b + ":/usr/bin:/bin"; };
        return o;
    }
};

// Built on the first call and shared by both benchmarks, since writing thousands of files is far
// too slow to repeat. Both call it before their timed loop.
Tree& tree() {
    static Tree t;
    return t;
}

void BM_ScanCold(benchmark::State& state) {
    Tree& t = tree();
    std::size_t items = 0;
    for (auto _ : state) {
        // New sources in each round, so nothing cached in one carries over to the next; making and
        // destroying them is part of the time.
        OpenClawSource openclaw(t.openclaw());
        StaffSource staff;
        auto list = scan_all("", Sources{&openclaw, &staff});
        items = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["items"] = static_cast<double>(items);
}

void BM_ScanWarm(benchmark::State& state) {
    Tree& t = tree();
    OpenClawSource openclaw(t.openclaw());
    StaffSource staff;
    // This untimed scan fills the caches of the two sources, which then stay alive through the
    // loop.
    std::size_t items = scan_all("", Sources{&openclaw, &staff}).size();
    for (auto _ : state) {
        auto list = scan_all("", Sources{&openclaw, &staff});
        items = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["items"] = static_cast<double>(items);
    // The untimed scan is included in this count. A number that grows with the iterations would
    // mean the timed scans run the command again.
    state.counters["openclaw_runs"] = openclaw.runs();
}

// Wall time, because a scan also waits for the disk and for a child process, which this process's
// CPU time leaves out.
BENCHMARK(BM_ScanCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
