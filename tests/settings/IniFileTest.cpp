/*
 * Covers reading and writing single values in an INI file, first as pure text and then on disk.
 * findIniValue and replaceIniValue are fed strings, which fixes the syntax rules without touching
 * a file. The fixture tests then run readIniFile, readIniValue and writeIniValue against a
 * temporary folder and check what is left there: content, permissions, links and stray files.
 * Cases that need lowered privileges or a file-size limit run in a forked child, so the test
 * process keeps its own, and the parent inspects the files afterwards.
 */
#include "settings/IniFile.h"

#include "tests/support/TempDirectory.h"

#include <csignal>
#include <optional>
#include <string>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

namespace lumenfold {
namespace {

using test::entryNames;
using test::readFile;
using test::runInChild;
using test::TempDirectory;
using test::writeFile;

#if !defined(_WIN32)
// Follows symbolic links. A failed stat gives 0, so two failures compare equal; pair an inode
// comparison with a check of the file's content.
ino_t inodeOf(const std::filesystem::path& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}
#endif

// An empty optional means no usable entry, while "k=" is present with an empty value. The search
// settles on the first section of the given name and the first matching key in it: in
// "[application]\na=1\n[application]\nk=2\n" the key k is not found, because the second section is
// not consulted.
TEST(FindIniValue, SectionKeyAndLineSyntax) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string content;
        std::string key;
        std::optional<std::string> expected;
    };
    // The s suffix on the NUL rows keeps the text behind the embedded NUL; a plain literal would
    // be cut there and test another value.
    const Case cases[] = {
        {"plain", "[application]\nk=v\n", "k", "v"},
        {"no section", "k=v\n", "k", std::nullopt},
        {"other section only", "[other]\nk=v\n", "k", std::nullopt},
        {"key of the next section", "[application]\na=1\n[other]\nk=v\n", "k", std::nullopt},
        {"missing key", "[application]\na=1\n", "k", std::nullopt},
        {"empty value is present", "[application]\nk=\n", "k", ""},
        {"blanks around name and value", "[ application ]\n  k \t=  a b  \n", "k", "a b"},
        {"CRLF", "[application]\r\nk=v\r\nz=1\r\n", "k", "v"},
        {"byte-order mark", "\xEF\xBB\xBF[application]\nk=v\n", "k", "v"},
        {"no final newline", "[application]\nk=v", "k", "v"},
        {"value keeps later '='", "[application]\nk=a=b\n", "k", "a=b"},
        {"names ignore ASCII case", "[Application]\nK=v\n", "k", "v"},
        {"comment lines", "[application]\n;k=c\n# k=d\nk=v\n", "k", "v"},
        {"line without '='", "[application]\nk\nk=v\n", "k", "v"},
        {"first entry wins", "[application]\nk=1\nk=2\n", "k", "1"},
        {"first section wins", "[application]\na=1\n[application]\nk=2\n", "k", std::nullopt},
        {"invalid UTF-8 value", "[application]\nk=\xC3\n", "k", std::nullopt},
        {"UTF-8 value", "[application]\nk=/数据/证据\n", "k", "/数据/证据"},
        // A lone CR ends a line, as the writer treats it: the next entry is not swallowed.
        {"lone CR ends the value", "[application]\r\nk=/d\rz=0\r\n", "k", "/d"},
        {"entry after a lone CR", "[application]\r\nk=/d\rz=0\r\n", "z", "0"},
        {"lone CR before the header", "; note\r[application]\rk=v", "k", "v"},
        // Values the writer refuses read as garbled.
        {"NUL in value", "[application]\nk=a\0b\n"s, "k", std::nullopt},
        {"NUL at the value's end", "[application]\nk=ab\0\n"s, "k", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findIniValue(c.content, "application", c.key), c.expected) << c.name;
    }
}

TEST(FindIniValue, LongValuesAreCutAtACodePoint) {
    const std::string ascii(40000, 'x');
    // The limit is 32767 UTF-16 units. An ASCII letter takes one unit, so 40000 of them are cut to
    // exactly 32767.
    EXPECT_EQ(findIniValue("[s]\nk=" + ascii + "\n", "s", "k"), std::string(32767, 'x'));

    // Each emoji takes two UTF-16 units: 16383 of them fit, the next would split a pair.
    std::string emoji;
    for (int i = 0; i < 20000; ++i) {
        emoji += "\xF0\x9F\x93\xA6";
    }
    const std::optional<std::string> read = findIniValue("[s]\nk=" + emoji + "\n", "s", "k");
    ASSERT_TRUE(read.has_value());
    // 16383 emoji use 32766 units, and the one unit left over cannot hold half a pair. At four
    // UTF-8 bytes each, the expected text is 65532 bytes long.
    EXPECT_EQ(*read, emoji.substr(0, 16383 * 4));
}

// A replaced line is rewritten whole, with the caller's spelling of the key and no blanks, but
// keeps its own line ending: "k = old value \n" becomes "k=new\n" and "K=old" becomes "k=new". A
// lone CR at the very end of the text is completed to CRLF before anything is added, so "a=1\r"
// gives "a=1\r\nk=new\n"; one in the middle of the text stays as it is.
TEST(ReplaceIniValue, InPlaceAndAppended) {
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
    };
    const Case cases[] = {
        {"empty file", "", "[application]\nk=new\n"},
        {"section appended after others, newline added", "; top\n[other]\nk=keep",
         "; top\n[other]\nk=keep\n[application]\nk=new\n"},
        {"replaced in place, everything else kept",
         "; comment\n[other]\nk=x\n\n[application]\n; note\nunknown = 7\nk = old value \nz=1\n",
         "; comment\n[other]\nk=x\n\n[application]\n; note\nunknown = 7\nk=new\nz=1\n"},
        {"line ending of the replaced line kept", "[application]\r\nk=old\r\nz=1\r\n",
         "[application]\r\nk=new\r\nz=1\r\n"},
        {"added after the last entry, before blank lines and the next section",
         "[application]\na=1\nb=2\n\n; next\n[other]\nk=x\n",
         "[application]\na=1\nb=2\nk=new\n\n; next\n[other]\nk=x\n"},
        {"added with the file's own line ending", "[application]\r\na=1\r\n",
         "[application]\r\na=1\r\nk=new\r\n"},
        {"added right after an empty section's header", "[application]\n[other]\n",
         "[application]\nk=new\n[other]\n"},
        {"last line without newline", "[application]\na=1", "[application]\na=1\nk=new\n"},
        {"last entry ends in a lone carriage return", "[application]\na=1\r",
         "[application]\na=1\r\nk=new\n"},
        {"header ends in a lone carriage return", "[application]\r", "[application]\r\nk=new\n"},
        {"a lone carriage return in a CRLF file is completed, not doubled",
         "[application]\r\na=1\r", "[application]\r\na=1\r\nk=new\r\n"},
        {"section appended after a lone carriage return", "; x\r", "; x\r\n[application]\nk=new\n"},
        {"line ended by a lone CR replaced, its CR kept", "[application]\rk=old\rz=1\r",
         "[application]\rk=new\rz=1\r"},
        {"added after an entry ended by a lone CR", "[application]\ra=1\r[other]\n",
         "[application]\ra=1\rk=new\n[other]\n"},
        {"other case of the key replaced", "[APPLICATION]\nK=old\n", "[APPLICATION]\nk=new\n"},
        {"only the first duplicate replaced", "[application]\nk=1\nk=2\n",
         "[application]\nk=new\nk=2\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[application]\nk=old\n",
         "\xEF\xBB\xBF[application]\nk=new\n"},
        {"commented-out key is not the key", "[application]\n;k=old\n",
         "[application]\nk=new\n;k=old\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replaceIniValue(c.content, "application", "k", "new"), c.expected) << c.name;
    }
}

class IniFileTest : public ::testing::Test {
  protected:
    // Must stay declared before file, whose initializer uses it. Members are initialized in
    // declaration order.
    TempDirectory dir;
    // Just a path: the file does not exist until a test creates it.
    std::filesystem::path file = dir.path() / "settings.ini";
};

#if !defined(_WIN32)  // FIFOs, permission bits, inodes and forked children (POSIX)
// Besides the result code, this checks that content is emptied when nothing was read. It starts as
// "stale" so that text left over from the caller would show.
TEST_F(IniFileTest, ReadIniFileSaysWhatItFound) {
    std::string content = "stale";
    EXPECT_EQ(readIniFile(file, content), IniFileRead::Missing);
    EXPECT_EQ(content, "");

    writeFile(file, "[application]\nk=v\n");
    EXPECT_EQ(readIniFile(file, content), IniFileRead::Read);
    EXPECT_EQ(content, "[application]\nk=v\n");

    std::filesystem::resize_file(file, kIniFileMaxBytes + 1);
    EXPECT_EQ(readIniFile(file, content), IniFileRead::TooLarge);
    EXPECT_EQ(content, "");

    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_EQ(readIniFile(file, content), IniFileRead::NotRegular);
    std::filesystem::remove(file);
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
    // guard against it would hang here.
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);  // never waited on
    EXPECT_EQ(readIniFile(file, content), IniFileRead::NotRegular);
    EXPECT_EQ(content, "");

    std::filesystem::remove(file);
    writeFile(file, "[application]\nk=v\n");
    // Lets the child, once it has dropped its privileges, still pass through the folder. The
    // failure then comes from the file's own mode, and the result is Failed rather than Missing.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(file, std::filesystem::perms::none);
    // Root ignores permission bits, so the read has to run without that privilege. Just one bool
    // comes back from the child, hence both checks are folded into it.
    const std::optional<bool> failed = runInChild([&] {
        test::dropFilePrivilegesInChild();
        std::string childContent;
        return readIniFile(file, childContent) == IniFileRead::Failed && childContent.empty();
    });
    // An empty optional equals neither true nor false, so a child that gave no answer fails this
    // check too.
    EXPECT_EQ(failed, true);
}
#endif

TEST_F(IniFileTest, MissingFileReadsAsAbsentAndIsCreatedOnWrite) {
    EXPECT_EQ(readIniValue(file, "application", "k"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file));

    ASSERT_TRUE(writeIniValue(file, "application", "k", "v"));
    EXPECT_EQ(readFile(file), "[application]\nk=v\n");
    ASSERT_TRUE(writeIniValue(file, "application", "k", "w"));
    ASSERT_TRUE(writeIniValue(file, "application", "j", "1"));
    EXPECT_EQ(readFile(file), "[application]\nk=w\nj=1\n");
    EXPECT_EQ(readIniValue(file, "application", "k"), "w");
    // After three writes the folder holds nothing else: no temporary or backup file stays behind.
    EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"settings.ini"});
}

// A missing parent folder makes the write fail; creating it is left to the caller.
TEST_F(IniFileTest, WriteDoesNotCreateTheDirectory) {
    const std::filesystem::path nested = dir.path() / "config" / "settings.ini";
    EXPECT_FALSE(writeIniValue(nested, "application", "k", "v"));
    EXPECT_FALSE(std::filesystem::exists(nested.parent_path()));
}

// Text that would not read back as the same entry is refused before the file is touched. A key
// "a=b" with value "v" would be read as key a with value "b=v", " k" would lose its blank, "[k"
// would look like a header and ";k" like a comment.
TEST_F(IniFileTest, UnsafeTextIsRefusedAndTheFileUntouched) {
    const std::string original = "[application]\nk=old\n";
    writeFile(file, original);
    struct Case {
        const char* name;
        std::string key;
        std::string value;
    };
    const Case cases[] = {
        {"line feed in value injects a line", "k", "a\nscanMode=scanner"},
        {"carriage return in value", "k", "a\rb"},
        {"NUL in value", "k", std::string("a\0b", 3)},
        {"invalid UTF-8 value", "k", "\xC3"},
        {"'=' in key", "a=b", "v"},
        {"empty key", "", "v"},
        {"key with outer blank", " k", "v"},
        {"key that reads as a section", "[k", "v"},
        {"key that reads as a comment", ";k", "v"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(writeIniValue(file, "application", c.key, c.value)) << c.name;
        EXPECT_EQ(readFile(file), original) << c.name;
    }
}

TEST_F(IniFileTest, UnreadableFileIsNotReplaced) {
    std::filesystem::create_directory(file);  // something that exists but cannot be read as text
    EXPECT_EQ(readIniValue(file, "application", "k"), std::nullopt);
    // A write starts from the existing text. If a failed read counted as an empty file, whatever
    // is there would be lost to a new file with one entry.
    EXPECT_FALSE(writeIniValue(file, "application", "k", "v"));
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST_F(IniFileTest, OversizedFileIsUnreadableAndNotReplaced) {
    // Sparse: the entry at the start is followed by zeros up to one byte over the limit.
    writeFile(file, "[application]\nk=v\n");
    std::filesystem::resize_file(file, kIniFileMaxBytes + 1);
    EXPECT_EQ(readIniValue(file, "application", "k"), std::nullopt);
    EXPECT_FALSE(writeIniValue(file, "application", "k", "w"));
    EXPECT_EQ(std::filesystem::file_size(file), kIniFileMaxBytes + 1);
    // The 18 bytes are the header line (14) and "k=v" with its line feed (4). Together with the
    // unchanged size they show that nothing was rewritten.
    EXPECT_EQ(readFile(file).substr(0, 18), "[application]\nk=v\n");

    // At the limit it is still read and written.
    std::filesystem::resize_file(file, kIniFileMaxBytes);
    EXPECT_EQ(readIniValue(file, "application", "k"), "v");
    // "w" is as long as "v", so the new text is again exactly at the limit and the next read still
    // accepts it.
    EXPECT_TRUE(writeIniValue(file, "application", "k", "w"));
    EXPECT_EQ(readIniValue(file, "application", "k"), "w");
}

#if !defined(_WIN32)  // FIFOs, permission bits, inodes and forked children (POSIX)
TEST_F(IniFileTest, FailedWriteLeavesTheOldFileWhole) {
    // The old file is larger than the file-size limit, so writing its replacement fails
    // part-way, as on a full disk.
    const std::string original =
        "; keep me\n[application]\nk=old\nunknown=" + std::string(200, 'u') + "\n";
    writeFile(file, original);
    const std::optional<bool> written = runInChild([&] {
        // Exceeding the file-size limit raises SIGXFSZ, which ends the process by default. Once it
        // is ignored, the write call returns an error that writeIniValue can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        // The text is 239 bytes long, so writing stops well inside it. The limit belongs to the
        // child; the parent's later checks are not affected.
        limit.rlim_cur = 64;
        // Without the limit the write would succeed and the test would prove nothing, so the child
        // stops before trying it.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(2);
        }
        return writeIniValue(file, "application", "k", "new");
    });
    ASSERT_TRUE(written.has_value());
    EXPECT_FALSE(*written);
    EXPECT_EQ(readFile(file), original);
    // The half-written replacement must be gone as well, not just the old file intact.
    EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"settings.ini"});
}
#endif

#if !defined(_WIN32)  // FIFOs, permission bits, inodes and forked children (POSIX)
// Replacing a file through a temporary one needs a new entry in the folder. Where the folder
// refuses that but the file itself is writable, the writer falls back to overwriting the file.
TEST_F(IniFileTest, ReadOnlyDirectoryRewritesTheFileInPlace) {
    const std::string original = "; keep me\n[application]\nk=old\n";
    writeFile(file, original);
    // Tells the two ways of writing apart: an overwrite keeps the inode, while a new file renamed
    // into place would bring its own.
    const ino_t inode = inodeOf(file);
    // The file itself may be written by anyone; only the directory refuses new entries.
    std::filesystem::permissions(file, std::filesystem::perms(0666));
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
    const std::optional<bool> written = runInChild([&] {
        test::dropFilePrivilegesInChild();
        return writeIniValue(file, "application", "k", "new");
    });
    EXPECT_EQ(written, true);
    EXPECT_EQ(readFile(file), "; keep me\n[application]\nk=new\n");
    EXPECT_EQ(inodeOf(file), inode);
    EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"settings.ini"});

    // Not atomic any more: a rewrite that fails part-way reports the failure, and what is left
    // is the start of the new text.
    writeFile(file, original + "unknown=" + std::string(200, 'u') + "\n");
    const std::optional<bool> cut = runInChild([&] {
        test::dropFilePrivilegesInChild();
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 64;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(2);
        }
        return writeIniValue(file, "application", "k", "new");
    });
    EXPECT_EQ(cut, false);
    const std::string left = readFile(file);
    // Exactly the limit: 30 bytes for the first three lines, 8 for "unknown=" and 26 of the 200
    // letters. The old tail is gone, since the old text was 239 bytes long.
    EXPECT_EQ(left.size(), 64u);
    EXPECT_EQ(left,
              ("; keep me\n[application]\nk=new\nunknown=" + std::string(200, 'u')).substr(0, 64));
}
#endif

#if !defined(_WIN32)  // FIFOs, permission bits, inodes and forked children (POSIX)
// The fallback of overwriting in place needs an existing file. Without one the folder would have
// to take a new entry, so the write reports failure and leaves nothing behind.
TEST_F(IniFileTest, ReadOnlyDirectoryWithoutTheFileFails) {
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
    const std::optional<bool> written = runInChild([&] {
        test::dropFilePrivilegesInChild();
        return writeIniValue(file, "application", "k", "new");
    });
    EXPECT_EQ(written, false);
    EXPECT_TRUE(entryNames(dir.path()).empty());
}
#endif

// The value must land in the file at the end of the links while settings.ini stays a link.
// Renaming a new file over settings.ini would turn it into a regular file and leave the shared
// target with its old value.
TEST_F(IniFileTest, WritesThroughSymbolicLinksToTheTarget) {
    struct Case {
        const char* name;
        std::filesystem::path linkTarget;  // what settings.ini points at
        std::filesystem::path target;      // the file that must receive the value
        bool targetExists;
    };
    const std::filesystem::path shared = dir.makeDirectory("shared");
    dir.makeDirectory("other");
    const Case cases[] = {
        {"relative link", "shared/profile.ini", shared / "profile.ini", true},
        {"absolute link", shared / "profile.ini", shared / "profile.ini", true},
        {"link to a link", "other/hop.ini", shared / "profile.ini", true},
        {"dangling link creates its target", "shared/new.ini", shared / "new.ini", false},
    };
    // A relative link is resolved from the folder that holds it, here other, hence the leading
    // "..". The chain runs from settings.ini to other/hop.ini to shared/profile.ini.
    std::filesystem::create_symlink("../shared/profile.ini", dir / "other/hop.ini");
    for (const Case& c : cases) {
        // Removes the link itself, not what it points at, so the target needs its own removal. For
        // the dangling case profile.ini must be gone too, as shared is expected to hold just
        // new.ini.
        std::filesystem::remove(file);
        std::filesystem::remove(shared / "profile.ini");
        if (c.targetExists) {
            writeFile(c.target, "; shared profile\n[application]\nk=old\n");
        }
        std::filesystem::create_symlink(c.linkTarget, file);

        ASSERT_TRUE(writeIniValue(file, "application", "k", "new")) << c.name;

        EXPECT_TRUE(std::filesystem::is_symlink(file)) << c.name;
        EXPECT_EQ(readFile(c.target), c.targetExists ? "; shared profile\n[application]\nk=new\n"
                                                     : "[application]\nk=new\n")
            << c.name;
        EXPECT_EQ(readIniValue(file, "application", "k"), "new") << c.name;
        EXPECT_EQ(entryNames(dir.path()),
                  (std::vector<std::string>{"other", "settings.ini", "shared"}))
            << c.name;
        // A temporary file could be left beside the target as well as beside the link, so both
        // folders are listed.
        EXPECT_EQ(entryNames(shared), std::vector<std::string>{c.target.filename().string()})
            << c.name;
    }
    // A loop of links is refused, and left as it was.
    std::filesystem::remove(file);
    // The link names itself, so following it never reaches a file. is_symlink looks at the link
    // without following it and still works on the loop.
    std::filesystem::create_symlink("settings.ini", file);
    EXPECT_FALSE(writeIniValue(file, "application", "k", "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(file));
}

#if !defined(_WIN32)  // FIFOs, permission bits, inodes and forked children (POSIX)
// Both names share one inode. A new file renamed over settings.ini would break that tie and leave
// twin.ini with the old value, so the content has to be written into the existing file.
TEST_F(IniFileTest, WritesThroughHardLinks) {
    writeFile(file, "[application]\nk=old\n");
    const std::filesystem::path twin = dir / "twin.ini";
    std::filesystem::create_hard_link(file, twin);
    ASSERT_TRUE(writeIniValue(file, "application", "k", "new"));
    EXPECT_EQ(readFile(twin), "[application]\nk=new\n");
    EXPECT_EQ(inodeOf(file), inodeOf(twin));
    EXPECT_EQ(entryNames(dir.path()), (std::vector<std::string>{"settings.ini", "twin.ini"}));
}
#endif

#if !defined(_WIN32)  // FIFOs, permission bits, inodes and forked children (POSIX)
TEST_F(IniFileTest, ReadOnlyFileIsNotReplaced) {
    const std::string original = "[application]\nk=old\n";
    writeFile(file, original);
    std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    // The folder accepts new entries from anyone, so replacing the file by a rename would be
    // possible. The refusal must therefore come from the file's own read-only mode.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const std::optional<bool> written = runInChild([&] {
        test::dropFilePrivilegesInChild();
        return writeIniValue(file, "application", "k", "new");
    });
    // Checked first because the next line dereferences the optional.
    ASSERT_TRUE(written.has_value());
    EXPECT_FALSE(*written);
    EXPECT_EQ(readFile(file), original);
}
#endif

#if !defined(_WIN32)  // FIFOs, permission bits, inodes and forked children (POSIX)
TEST_F(IniFileTest, ReplacementKeepsThePermissions) {
    writeFile(file, "[application]\nk=old\n");
    // Mode 0640. A replacement created with default permissions would commonly be 0644 and open
    // the settings to other users, so the old mode has to be carried over.
    const auto mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                      std::filesystem::perms::group_read;
    std::filesystem::permissions(file, mode);
    ASSERT_TRUE(writeIniValue(file, "application", "k", "new"));
    EXPECT_EQ(std::filesystem::status(file).permissions(), mode);
    EXPECT_EQ(readFile(file), "[application]\nk=new\n");
}
#endif

}  // namespace
}  // namespace lumenfold
