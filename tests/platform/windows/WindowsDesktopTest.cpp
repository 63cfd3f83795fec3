// The desktop shortcut read back through IShellLink, its skip and failure rules, Explorer's
// parameters, the process probe against real processes, and the session idle clock, under
// Wine. Only folders of the test's own are written; the prefix's desktop is never touched.

#include <gtest/gtest.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>
#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/WindowsDesktop.h"
#include "platform/windows/WindowsProcessProbe.h"
#include "shell/DesktopShortcut.h"

namespace lumenfold {
namespace {

namespace fs = std::filesystem;
using Microsoft::WRL::ComPtr;

class DesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Start-up joins a single-threaded apartment; in this process another suite may
        // have joined the multithreaded one, where the shell link works just as well.
        com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_TRUE(SUCCEEDED(com_) || com_ == RPC_E_CHANGED_MODE);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() / L"lumenfold 桌面" / info->name();
        fs::remove_all(root_);
        fs::create_directories(root_ / L"程序");
        fs::create_directories(root_ / L"desktop");
        executable_ = root_ / L"程序" / L"Lumenfold.exe";
        std::ofstream(executable_) << "MZ";
    }
    void TearDown() override {
        fs::remove_all(root_);
        if (SUCCEEDED(com_)) {
            CoUninitialize();
        }
    }

    static std::vector<std::wstring> namesIn(const fs::path& folder) {
        std::vector<std::wstring> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().wstring());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    HRESULT com_ = E_FAIL;
    fs::path root_;
    fs::path executable_;
};

struct LinkContent {
    std::wstring target;
    std::wstring folder;
    std::wstring icon;
    int iconIndex = -1;
    std::wstring description;
    int show = -1;
};

LinkContent readLink(const fs::path& path) {
    LinkContent content;
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link)),
              S_OK);
    EXPECT_EQ(link.As(&file), S_OK);
    EXPECT_EQ(file->Load(path.c_str(), STGM_READ), S_OK);
    wchar_t text[MAX_PATH] = {};
    // The target as the shell resolves it, from the link's item list. (Wine's GetPath gives
    // the link's ANSI copy of the path, which loses the Chinese folder name.)
    PIDLIST_ABSOLUTE items = nullptr;
    if (SUCCEEDED(link->GetIDList(&items)) && items != nullptr &&
        SHGetPathFromIDListW(items, text)) {
        content.target = text;
    }
    CoTaskMemFree(items);
    link->GetWorkingDirectory(text, MAX_PATH);
    content.folder = text;
    link->GetIconLocation(text, MAX_PATH, &content.iconIndex);
    content.icon = text;
    link->GetDescription(text, MAX_PATH);
    content.description = text;
    link->GetShowCmd(&content.show);
    return content;
}

TEST_F(DesktopTest, FirstStartMakesTheLinkWithTargetFolderIconAndDescription) {
    const fs::path desktop = root_ / L"desktop";
    EXPECT_EQ(createDesktopLinkIfMissing(executable_, desktop), kStatusOk);
    // Only the link: the temporary "{GUID}.tmp" is gone.
    EXPECT_EQ(namesIn(desktop), std::vector<std::wstring>{L"Lumenfold.lnk"});
    const LinkContent link = readLink(desktop / L"Lumenfold.lnk");
    EXPECT_EQ(fs::path(link.target), executable_);
    EXPECT_EQ(fs::path(link.folder), executable_.parent_path());
    EXPECT_EQ(fs::path(link.icon), executable_);
    EXPECT_EQ(link.iconIndex, 0);
    EXPECT_EQ(link.description, L"Lumenfold");
    EXPECT_EQ(link.show, SW_SHOWNORMAL);

    // The next start finds it and leaves it as it is.
    const auto written = fs::last_write_time(desktop / L"Lumenfold.lnk");
    EXPECT_EQ(createDesktopLinkIfMissing(executable_, desktop), kStatusNothingToDo);
    EXPECT_EQ(fs::last_write_time(desktop / L"Lumenfold.lnk"), written);
}

TEST_F(DesktopTest, WhatIsThereAlreadyIsLeftAloneAndFailuresLeaveNoTemporaryFile) {
    struct Case {
        const char* what;
        void (*prepare)(const fs::path& desktop, const fs::path& executable);
        bool executableOnDesktop;
        StatusCode expected;
        std::vector<std::wstring> desktopAfter;  // empty: the desktop folder does not exist
    };
    const Case cases[] = {
        {"a foreign file of that name",
         [](const fs::path& desktop, const fs::path&) {
             std::ofstream(desktop / L"Lumenfold.lnk") << "someone else's";
         },
         false,
         kStatusNothingToDo,
         {L"Lumenfold.lnk"}},
        {"a folder of that name",
         [](const fs::path& desktop, const fs::path&) {
             fs::create_directory(desktop / L"Lumenfold.lnk");
         },
         false,
         kStatusNothingToDo,
         {L"Lumenfold.lnk"}},
        {"the executable lies on the desktop",
         [](const fs::path& desktop, const fs::path& executable) {
             fs::copy_file(executable, desktop / L"Lumenfold.exe");
         },
         true,
         kStatusNothingToDo,
         {L"Lumenfold.exe"}},
        {"the desktop folder is missing",
         [](const fs::path& desktop, const fs::path&) { fs::remove_all(desktop); },
         false,
         static_cast<StatusCode>(0x80070003u),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path desktop = root_ / L"desktop";
        fs::remove_all(desktop);
        fs::create_directories(desktop);
        c.prepare(desktop, executable_);
        const fs::path executable =
            c.executableOnDesktop ? desktop / L"Lumenfold.exe" : executable_;
        EXPECT_EQ(createDesktopLinkIfMissing(executable, desktop), c.expected);
        if (c.desktopAfter.empty()) {
            EXPECT_FALSE(fs::exists(desktop));
        } else {
            EXPECT_EQ(namesIn(desktop), c.desktopAfter);
        }
    }
    EXPECT_EQ(std::ifstream(root_ / L"desktop" / L"Lumenfold.lnk").good(), false);
}

TEST_F(DesktopTest, TheOptOutMarkerAndAMissingExecutableStopBeforeTheDesktop) {
    const fs::path config = root_ / L"程序" / L"config";
    fs::create_directories(config);
    // Without a marker and without an executable path: nothing is written anywhere.
    EXPECT_EQ(ensureDesktopLink(config, fs::path()), kStatusBadPathName);
    std::ofstream(config / L"no-desktop-shortcut");
    EXPECT_EQ(ensureDesktopLink(config, executable_), kStatusNothingToDo);
    fs::remove(config / L"no-desktop-shortcut");
    fs::create_directory(config / L"no-desktop-shortcut");  // any entry counts
    EXPECT_EQ(ensureDesktopLink(config, executable_), kStatusNothingToDo);
    EXPECT_EQ(ensureDesktopLinkAtStart(config, executable_), kStatusNothingToDo);
}

TEST(WindowsShell, ExplorerSelectsTheFileByItsQuotedPath) {
    EXPECT_EQ(explorerSelectParameters(fs::path(L"D:\\证据\\videos\\2026-12-18\\SF1 2.mp4")),
              L"/select,\"D:\\证据\\videos\\2026-12-18\\SF1 2.mp4\"");
    // A file that is not there is reported, not opened. (Opening a real file or showing it in
    // Explorer starts a program of the desktop, which a test run has no use for.)
    EXPECT_FALSE(openWithShell(fs::temp_directory_path() / L"no such evidence 证据.mp4"));
}

TEST(WindowsProcessProbe, APidCountsOnlyForFilesWrittenSinceItsStart) {
    using std::chrono::hours;
    using std::chrono::system_clock;
    const long long self = static_cast<long long>(GetCurrentProcessId());
    // A child started now: alive, but too young for a file written an hour ago.
    wchar_t command[] = L"cmd.exe /c exit 7";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                               nullptr, &startup, &child));
    const long long childPid = static_cast<long long>(child.dwProcessId);

    struct Case {
        const char* what;
        long long pid;
        system_clock::time_point lastWrite;
        bool expected;
    };
    const Case running[] = {
        {"this process, a file written now", self, system_clock::now(), true},
        {"this process, a file written before it started", self,
         system_clock::now() - hours(24 * 365), false},
        {"a fresh child, a file written now", childPid, system_clock::now(), true},
        {"a fresh child, a file written an hour ago", childPid, system_clock::now() - hours(1),
         false},
        {"no such id", 0, system_clock::now(), false},
        {"a negative id", -4, system_clock::now(), false},
        {"an id beyond 32 bits", 1LL << 33, system_clock::now(), false},
    };
    for (const Case& c : running) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(processMayHaveWritten(c.pid, c.lastWrite), c.expected);
    }

    // Ended: not writing any more, whether a handle still holds it or not.
    ResumeThread(child.hThread);
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 10'000), WAIT_OBJECT_0);
    EXPECT_FALSE(processMayHaveWritten(childPid, system_clock::now()));
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_FALSE(processMayHaveWritten(childPid, system_clock::now()));
}

TEST(WindowsSessionIdle, IdleTimeRunsOnWithoutInput) {
    const SessionIdleQuery idle = makeWindowsSessionIdle();
    const std::optional<std::int64_t> before = idle();
    ASSERT_TRUE(before.has_value());
    EXPECT_GE(*before, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::optional<std::int64_t> after = idle();
    ASSERT_TRUE(after.has_value());
    EXPECT_GE(*after - *before, 250);
}

}  // namespace
}  // namespace lumenfold
