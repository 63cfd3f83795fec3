/*
 * Drives the query window through its buttons, edit and list, and checks the rows, status texts
 * and desktop requests that follow. Searches run on another thread and hand over their result as
 * an event, so a test has to run the event loop before it sees one. The store tests search real
 * files in a temporary directory, while the tests of overlapping and abandoned searches use a
 * scripted search that blocks until it is stopped. In both, the fake desktop and the search double
 * are built before the window and outlive it.
 */
#include "ui/query/QueryWindow.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <format>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "front/QueryTexts.h"
#include "tests/support/TempDirectory.h"
#include "tests/ui/QtPrinters.h"
#include "tests/ui/query/FakeDesktop.h"
#include "ui/query/QueryResultEvent.h"

namespace lumenfold::ui {
namespace {

namespace fs = std::filesystem;

// Safety net only: a search of a few dozen small files ends in milliseconds.
constexpr int kResultTimeoutMs = 20000;

QString qPath(const fs::path& path) {
    return QFile::decodeName(path.c_str());
}

// The search button is disabled while a search runs and enabled again with its result. qWaitFor
// keeps the event loop going, without which the result would never be delivered. Call this only
// after a search has started: with the button still enabled it returns true at once.
bool waitForResult(QueryWindow& window) {
    return QTest::qWaitFor([&] { return window.searchButton()->isEnabled(); }, kResultTimeoutMs);
}

QStringList rowTexts(const QueryWindow& window, int column) {
    QStringList texts;
    for (int row = 0; row < window.resultList()->topLevelItemCount(); ++row) {
        texts << window.resultList()->topLevelItem(row)->text(column);
    }
    return texts;
}

// The three row buttons must agree; a difference fails the test here, and the caller gets their
// common state.
bool rowButtonsEnabled(const QueryWindow& window) {
    const bool open = window.openFileButton()->isEnabled();
    EXPECT_EQ(window.saveAsButton()->isEnabled(), open);
    EXPECT_EQ(window.showInFolderButton()->isEnabled(), open);
    return open;
}

// A store of 30 photos and 30 videos, one a minute; the newest is video 59.
class QueryWindowStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Odd numbers are videos, and i / 20 spreads the files over three days. For i = 59 the
        // file is videos/2026-12-03/SF00000059/20261201-080059-000_SF00000059.mp4, with 159 bytes.
        for (int i = 0; i < 60; ++i) {
            const bool video = i % 2 == 1;
            const std::string number = std::format("SF{:08}", i);
            const fs::path file =
                data_.write(std::format("{}/2026-12-0{}/{}/20261201-0800{:02}-000_{}.{}",
                                        video ? "videos" : "photos", 1 + i / 20, number, i % 60,
                                        number, video ? "mp4" : "png"),
                            std::string(static_cast<std::size_t>(100 + i), 'x'));
            // A higher i always gets a later time, since the day never falls and the minute rises.
            // The file name keeps 20261201 throughout, so from the second day on the write time
            // and the name disagree, and a test can tell which one the list shows.
            test::setLastWrite(file, test::localTime(2026, 12, 1 + i / 20, 8, i % 60));
        }
    }

    // With no function given the window falls back on its own search of the directory. A scripted
    // one can be passed instead.
    std::unique_ptr<QueryWindow> open(EvidenceSearchRunner::SearchFunction search = {}) {
        return std::make_unique<QueryWindow>(data_.path().string(), desktop_.operations(),
                                             std::move(search));
    }

    test::TempDirectory data_;
    FakeDesktop desktop_;
};

TEST_F(QueryWindowStoreTest, OpensWithTheFiftyNewest) {
    auto window = open();
    EXPECT_EQ(window->objectName(), QStringLiteral("QuillmarkQueryWindow"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("查询证据"));
    EXPECT_EQ(window->font().pixelSize(), 16);
    // The search has started before anything else can happen.
    EXPECT_EQ(window->statusLine()->text(),
              QStringLiteral("正在加载最近 50 条证据，不会暂停摄像头和扫码……"));
    // This does not race with the search: even a finished result waits as an event, and no event
    // loop has run since the window was built.
    EXPECT_FALSE(window->searchButton()->isEnabled());
    EXPECT_FALSE(rowButtonsEnabled(*window));

    ASSERT_TRUE(waitForResult(*window));
    EXPECT_EQ(window->statusLine()->text(),
              QStringLiteral("显示 50 条证据（跨日期查询；查看更多请点“查看全部历史”）"));
    ASSERT_EQ(window->resultList()->topLevelItemCount(), 50);
    ASSERT_EQ(window->records().size(), 50u);
    // Newest first: 59 down to 10, photos and videos mixed by time.
    const QStringList numbers = rowTexts(*window, 0);
    EXPECT_EQ(numbers.front(), QStringLiteral("SF00000059"));
    // 50 of the 60 files are listed, so SF00000000 to SF00000009 are left out.
    EXPECT_EQ(numbers.back(), QStringLiteral("SF00000010"));
    QTreeWidgetItem* first = window->resultList()->topLevelItem(0);
    // The date and time are those of the file's last write. Its name would give 2026-12-01
    // 08:00:59.
    EXPECT_EQ(first->text(1), QStringLiteral("2026-12-03 08:59:00"));
    EXPECT_EQ(first->text(2), QStringLiteral("159 B"));
    EXPECT_EQ(first->text(3), QStringLiteral("--"));  // not a real MP4
    // Row 1 is SF00000058, an even number and so a photo, which has a fixed word in place of a
    // duration.
    EXPECT_EQ(window->resultList()->topLevelItem(1)->text(3), QStringLiteral("图片"));
    // The first row is selected, so the row buttons work at once.
    EXPECT_TRUE(first->isSelected());
    EXPECT_EQ(window->resultList()->currentItem(), first);
    EXPECT_TRUE(rowButtonsEnabled(*window));
}

TEST_F(QueryWindowStoreTest, AllHistoryEmptiesTheEditAndListsEverything) {
    auto window = open();
    ASSERT_TRUE(waitForResult(*window));
    // This text matches a single file, so the 60 rows further down show that it was not used for
    // the search.
    window->queryEdit()->setText(QStringLiteral("SF00000007"));
    QTest::mouseClick(window->allHistoryButton(), Qt::LeftButton);
    EXPECT_TRUE(window->queryEdit()->text().isEmpty());
    EXPECT_EQ(window->statusLine()->text(), QStringLiteral("正在加载全部历史证据……"));
    // The old rows go when the search starts, not when its result arrives, and the row buttons go
    // with them.
    EXPECT_EQ(window->resultList()->topLevelItemCount(), 0);
    EXPECT_FALSE(rowButtonsEnabled(*window));
    ASSERT_TRUE(waitForResult(*window));
    EXPECT_EQ(window->resultList()->topLevelItemCount(), 60);
    EXPECT_EQ(window->statusLine()->text(),
              QStringLiteral("显示 60 条证据（跨日期查询；查看更多请点“查看全部历史”）"));
}

TEST_F(QueryWindowStoreTest, QueriesAndTheirStatus) {
    auto window = open();
    ASSERT_TRUE(waitForResult(*window));
    struct Case {
        QString typed;
        QString status;
        QStringList numbers;
    };
    // "00000" must find one file only. SF00000001 contains five zeros in a row as well but ends in
    // 00001, so a search for the text anywhere in the number would return too many.
    const Case cases[] = {
        // Trimmed; a full number matches its own folder only.
        {QStringLiteral("  SF00000042 "),
         QStringLiteral("找到 1 个匹配文件：SF00000042"),
         {QStringLiteral("SF00000042")}},
        // The last five characters, any letter case.
        {QStringLiteral("00042"),
         QStringLiteral("找到 1 个匹配文件：00042"),
         {QStringLiteral("SF00000042")}},
        {QStringLiteral("00000"),
         QStringLiteral("找到 1 个匹配文件：00000"),
         {QStringLiteral("SF00000000")}},
        {QStringLiteral("YT123"), QStringLiteral("没有找到匹配 YT123 的照片或视频。"), {}},
    };
    for (const Case& c : cases) {
        window->queryEdit()->setText(c.typed);
        QTest::mouseClick(window->searchButton(), Qt::LeftButton);
        EXPECT_EQ(window->statusLine()->text(),
                  QStringLiteral("正在后台查询，不会暂停摄像头和扫码……"));
        ASSERT_TRUE(waitForResult(*window));
        EXPECT_EQ(window->statusLine()->text(), c.status) << c.typed.toStdString();
        EXPECT_EQ(rowTexts(*window, 0), c.numbers) << c.typed.toStdString();
        // A query without matches leaves no row to select, so the row buttons stay disabled.
        EXPECT_EQ(rowButtonsEnabled(*window), !c.numbers.isEmpty());
    }
    // Enter in the edit runs the query through the default button.
    window->queryEdit()->setText(QStringLiteral("SF00000013"));
    window->show();
    window->queryEdit()->setFocus();
    QTest::keyClick(window->queryEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitForResult(*window));
    EXPECT_EQ(rowTexts(*window, 0), QStringList{QStringLiteral("SF00000013")});
    EXPECT_TRUE(desktop_.messages.empty());
}

TEST_F(QueryWindowStoreTest, InvalidQueryWarnsAndKeepsTheResults) {
    auto window = open();
    ASSERT_TRUE(waitForResult(*window));
    const QString status = window->statusLine()->text();
    // 129 characters is one more than the longest query accepted, which is tried at the end of
    // this test.
    for (const QString& typed : {QString(129, QLatin1Char('7')), QStringLiteral("SF:123"),
                                 QStringLiteral(".."), QStringLiteral("a/b")}) {
        desktop_.messages.clear();
        window->queryEdit()->setText(typed);
        QTest::mouseClick(window->searchButton(), Qt::LeftButton);
        ASSERT_EQ(desktop_.messages.size(), 1u) << typed.toStdString();
        EXPECT_EQ(desktop_.messages[0].icon, QMessageBox::Warning);
        EXPECT_EQ(desktop_.messages[0].title, QStringLiteral("查询证据"));
        EXPECT_EQ(desktop_.messages[0].text, QStringLiteral("请输入有效的快递单号或单号后 5 位。"));
        // Nothing else changes: no search runs, the list and status stay.
        EXPECT_TRUE(window->searchButton()->isEnabled());
        EXPECT_EQ(window->statusLine()->text(), status);
        EXPECT_EQ(window->resultList()->topLevelItemCount(), 50);
        EXPECT_EQ(window->records().size(), 50u);
        EXPECT_TRUE(rowButtonsEnabled(*window));
    }
    // 128 characters may be a tracking number.
    desktop_.messages.clear();
    window->queryEdit()->setText(QString(128, QLatin1Char('7')));
    QTest::mouseClick(window->searchButton(), Qt::LeftButton);
    EXPECT_TRUE(desktop_.messages.empty());
    ASSERT_TRUE(waitForResult(*window));
    // No file has this number, so the emptied list proves that a search did run this time.
    EXPECT_EQ(window->resultList()->topLevelItemCount(), 0);
}

TEST_F(QueryWindowStoreTest, OpenShowAndDoubleClick) {
    auto window = open();
    window->show();
    ASSERT_TRUE(waitForResult(*window));
    const QString newest = qPath(window->records()[0].path);
    const QString second = qPath(window->records()[1].path);

    QTest::mouseClick(window->openFileButton(), Qt::LeftButton);
    QTest::mouseClick(window->showInFolderButton(), Qt::LeftButton);
    EXPECT_EQ(desktop_.opened, std::vector<QString>{newest});
    EXPECT_EQ(desktop_.shownInFolder, std::vector<QString>{newest});

    QTreeWidget* list = window->resultList();
    // The row's place on screen is needed for the clicks, which is why this test shows the window
    // first.
    const QPoint secondRow = list->visualItemRect(list->topLevelItem(1)).center();
    // The single click moves the selection to the second row, and the double click then opens it.
    // Both go to the viewport, the child widget in which an item view takes its mouse input.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, secondRow);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, secondRow);
    EXPECT_EQ(desktop_.opened, (std::vector<QString>{newest, second}));
    EXPECT_TRUE(desktop_.messages.empty());

    // A file gone since the search, or an opener that fails: the same error.
    fs::remove(window->records()[1].path);
    QTest::mouseClick(window->openFileButton(), Qt::LeftButton);
    // Still 2: the missing file is noticed before the desktop is asked to open it.
    EXPECT_EQ(desktop_.opened.size(), 2u);
    desktop_.openSucceeds = false;
    // The first file still exists, so this time the error can only come from the desktop's answer.
    list->setCurrentItem(list->topLevelItem(0));
    QTest::mouseClick(window->showInFolderButton(), Qt::LeftButton);
    ASSERT_EQ(desktop_.messages.size(), 2u);
    for (const FakeDesktop::Message& message : desktop_.messages) {
        EXPECT_EQ(message.icon, QMessageBox::Critical);
        EXPECT_EQ(message.title, QStringLiteral("查询证据"));
        EXPECT_EQ(message.text, QStringLiteral("无法打开证据文件，请检查文件是否存在。"));
    }
}

TEST_F(QueryWindowStoreTest, RowButtonsFollowTheSelection) {
    auto window = open();
    ASSERT_TRUE(waitForResult(*window));
    EXPECT_TRUE(rowButtonsEnabled(*window));
    // clearSelection() leaves the current item where it was, so the buttons have to follow the
    // selection and not the current row.
    window->resultList()->clearSelection();
    EXPECT_FALSE(rowButtonsEnabled(*window));
    // Reached without the buttons (no row): the hint, nothing opened.
    window->openSelectedEvidence(false);
    window->saveSelectedEvidenceAs();
    EXPECT_TRUE(desktop_.opened.empty());
    EXPECT_TRUE(desktop_.saveRequests.empty());
    ASSERT_EQ(desktop_.messages.size(), 2u);
    EXPECT_EQ(desktop_.messages[0].title, QStringLiteral("查询证据"));
    EXPECT_EQ(desktop_.messages[1].title, QStringLiteral("下载证据"));
    for (const FakeDesktop::Message& message : desktop_.messages) {
        EXPECT_EQ(message.icon, QMessageBox::Information);
        EXPECT_EQ(message.text, QStringLiteral("请先选择一个证据文件。"));
    }
    window->resultList()->topLevelItem(3)->setSelected(true);
    EXPECT_TRUE(rowButtonsEnabled(*window));
}

TEST_F(QueryWindowStoreTest, SaveAs) {
    auto window = open();
    ASSERT_TRUE(waitForResult(*window));
    const EvidenceRecord record = window->records()[0];
    const std::string content = test::readFile(record.path);
    // Neither folder exists yet, so saving has to create both.
    const fs::path elsewhere = data_ / "copies/new folder/kept.mp4";

    struct Case {
        const char* name;
        SaveLocation answer;
        QString status;  // empty: unchanged
        FakeDesktop::Message message;
        bool copied;
    };
    const QString before = window->statusLine()->text();
    // The order matters because the status line carries over from case to case. The two cases that
    // expect it unchanged come first, while it still holds the text of the opening search. "under
    // a file" uses the evidence file itself as a folder, so the target directory cannot be made.
    const Case cases[] = {
        {"cancelled", {SaveLocation::Outcome::Cancelled, {}}, before, {}, false},
        {"unreadable",
         {SaveLocation::Outcome::Unreadable, {}},
         before,
         {QMessageBox::Critical, QStringLiteral("下载证据"), QStringLiteral("无法读取保存位置。")},
         false},
        {"under a file",
         {SaveLocation::Outcome::Chosen, qPath(fs::path(record.path) / "x.mp4")},
         QStringLiteral("证据文件下载失败"),
         {QMessageBox::Critical, QStringLiteral("下载证据失败"),
          QStringLiteral("无法创建目标目录。")},
         false},
        {"new folder",
         {SaveLocation::Outcome::Chosen, qPath(elsewhere)},
         QStringLiteral("证据文件已下载 / 另存为"),
         {QMessageBox::Information, QStringLiteral("下载完成"),
          QStringLiteral("证据文件已保存到：\n") + qPath(elsewhere)},
         true},
    };
    for (const Case& c : cases) {
        desktop_.messages.clear();
        desktop_.saveRequests.clear();
        desktop_.saveAnswer = c.answer;
        QTest::mouseClick(window->saveAsButton(), Qt::LeftButton);
        ASSERT_EQ(desktop_.saveRequests.size(), 1u) << c.name;
        EXPECT_EQ(desktop_.saveRequests[0].fileName, qPath(fs::path(record.path).filename()));
        EXPECT_EQ(desktop_.saveRequests[0].suffix, QStringLiteral("mp4"));
        EXPECT_EQ(window->statusLine()->text(), c.status) << c.name;
        // An empty title stands for no message expected; only the cancelled case has one.
        if (c.message.title.isEmpty()) {
            EXPECT_TRUE(desktop_.messages.empty()) << c.name;
        } else {
            ASSERT_EQ(desktop_.messages.size(), 1u) << c.name;
            EXPECT_EQ(desktop_.messages[0].icon, c.message.icon) << c.name;
            EXPECT_EQ(desktop_.messages[0].title, c.message.title) << c.name;
            EXPECT_EQ(desktop_.messages[0].text, c.message.text) << c.name;
        }
        // The target must appear with the last case only; a failed or cancelled save may not leave
        // it behind.
        EXPECT_EQ(fs::exists(elsewhere), c.copied) << c.name;
    }
    EXPECT_EQ(test::readFile(elsewhere), content);

    // A photo has its own extension.
    desktop_.saveRequests.clear();
    desktop_.saveAnswer = {SaveLocation::Outcome::Cancelled, {}};
    // Row 1 is the photo SF00000058.
    window->resultList()->setCurrentItem(window->resultList()->topLevelItem(1));
    QTest::mouseClick(window->saveAsButton(), Qt::LeftButton);
    ASSERT_EQ(desktop_.saveRequests.size(), 1u);
    EXPECT_EQ(desktop_.saveRequests[0].suffix, QStringLiteral("png"));
}

TEST_F(QueryWindowStoreTest, SaveOverTheSourceItselfLeavesItUntouched) {
    auto window = open();
    ASSERT_TRUE(waitForResult(*window));
    const EvidenceRecord record = window->records()[0];
    const std::string content = test::readFile(record.path);
    // Equal bytes alone would not reveal that the file had been written over with its own content.
    // Such a write would replace the time set by the fixture.
    const auto written = test::lastWriteSeconds(record.path);
    // Through another name of the same file.
    const fs::path sameFile =
        fs::path(record.path).parent_path() / "." / fs::path(record.path).filename();
    desktop_.saveAnswer = {SaveLocation::Outcome::Chosen, qPath(sameFile)};
    QTest::mouseClick(window->saveAsButton(), Qt::LeftButton);
    ASSERT_EQ(desktop_.messages.size(), 1u);
    EXPECT_EQ(desktop_.messages[0].title, QStringLiteral("下载完成"));
    EXPECT_EQ(window->statusLine()->text(), QStringLiteral("证据文件已下载 / 另存为"));
    EXPECT_EQ(test::readFile(record.path), content);
    EXPECT_EQ(test::lastWriteSeconds(record.path), written);
}

// The shared layout's rectangles as Qt's.
QRect qrect(const front::PixelRect& rect) {
    return {rect.x, rect.y, rect.width, rect.height};
}

TEST_F(QueryWindowStoreTest, FollowsTheLayoutWhenResized) {
    auto window = open();
    ASSERT_TRUE(waitForResult(*window));
    window->show();
    EXPECT_EQ(window->size(), QSize(980, 640));
    EXPECT_EQ(window->resultList()->geometry(), qrect(front::queryLayout(980, 640).resultList));
    for (const QSize size : {QSize(1280, 800), QSize(400, 300), QSize(960, 601)}) {
        window->resize(size);
        const front::QueryLayout layout = front::queryLayout(size.width(), size.height());
        // The platform may report the new size later.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return window->resultList()->geometry() == qrect(layout.resultList); },
            kResultTimeoutMs));
        EXPECT_EQ(window->queryEdit()->geometry(), qrect(layout.queryEdit));
        EXPECT_EQ(window->searchButton()->geometry(), qrect(layout.searchButton));
        EXPECT_EQ(window->resultList()->geometry(), qrect(layout.resultList));
        EXPECT_EQ(window->showInFolderButton()->geometry(), qrect(layout.showInFolderButton));
        EXPECT_EQ(window->openDataDirectoryButton()->geometry(),
                  qrect(layout.openDataDirectoryButton));
    }
    const QTreeWidget* list = window->resultList();
    // The columns fill the list's visible width, in their proportions.
    const int visible = list->viewport()->width();
    ASSERT_GT(visible, 710);
    EXPECT_EQ(
        list->columnWidth(0) + list->columnWidth(1) + list->columnWidth(2) + list->columnWidth(3),
        visible);
    // The first column gets 260 parts of 710, rounded down: a visible width of 900 would give 329.
    // The four widths must still add up to exactly the visible width, so the pixels lost in
    // rounding have to go to another column.
    EXPECT_EQ(list->columnWidth(0), 260 * visible / 710);
    EXPECT_GT(list->columnWidth(0), list->columnWidth(1));
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("单号"));
    EXPECT_EQ(list->headerItem()->text(3), QStringLiteral("时长"));
    EXPECT_EQ(window->queryEdit()->property("controlId").toInt(), 2201);
    EXPECT_EQ(window->openDataDirectoryButton()->property("controlId").toInt(), 2208);
}

TEST(QueryWindow, DirectoryLineShortensLongPathsInTheMiddle) {
    FakeDesktop desktop;
    const std::string shortPath = "/srv/Lumenfold";
    // The search returns nothing and takes any arguments, so the directory need not exist. The
    // window is not shown either: the line has to hold its final text once the constructor is
    // done.
    QueryWindow shortWindow(shortPath, desktop.operations(),
                            [](auto&&...) { return std::vector<EvidenceRecord>{}; });
    EXPECT_EQ(shortWindow.directoryLine()->text(), QStringLiteral("查询目录：/srv/Lumenfold"));

    const std::string longPath = "/srv/" + std::string(300, 'a') + "/Lumenfold";
    QueryWindow longWindow(longPath, desktop.operations(),
                           [](auto&&...) { return std::vector<EvidenceRecord>{}; });
    const QString text = longWindow.directoryLine()->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("查询目录：/srv/"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("/Lumenfold"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QChar(0x2026)));
    // Measured in the label's own font, so the shortened text really fits its width.
    EXPECT_LE(longWindow.directoryLine()->fontMetrics().horizontalAdvance(text),
              longWindow.directoryLine()->width());
}

TEST(QueryWindow, OpenDataDirectoryButtonUsesTheWindowsDirectory) {
    FakeDesktop desktop;
    // The relative directory has no evidence to list. It also makes the refusal below show that
    // the button passes on the window's own directory.
    QueryWindow window("relative/Lumenfold", desktop.operations());
    ASSERT_TRUE(waitForResult(window));
    EXPECT_EQ(window.statusLine()->text(), QStringLiteral("暂无证据记录。"));
    QTest::mouseClick(window.openDataDirectoryButton(), Qt::LeftButton);
    EXPECT_TRUE(desktop.opened.empty());
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].title, QStringLiteral("保存目录不可用"));
    EXPECT_EQ(desktop.messages[0].text,
              QStringLiteral("请选择完整的保存目录，例如 /home/用户名/Lumenfold。"));
}

// A search double: each query text returns one record named after it; "BLOCK" waits until
// its stop is requested and then returns a record anyway, as a search that ignored the stop
// at its very end would.
class ScriptedSearch {
  public:
    // The lambda keeps a pointer to this object and runs on the search thread, so the object must
    // outlive the window. The tests declare it before the window, which is therefore destroyed
    // first.
    EvidenceSearchRunner::SearchFunction function() {
        return [this](const fs::path&, std::string_view query, std::stop_token stop, std::size_t) {
            if (query == "BLOCK" || (query.empty() && blockEmpty_)) {
                std::unique_lock lock(mutex_);
                // Counted and announced under the lock, so waitUntilBlocked() cannot miss it: it
                // finds the count already raised or gets woken.
                ++blocked_;
                changed_.notify_all();
                // The predicate is never true, so only a stop request ends this wait. The lock is
                // held again afterwards, which guards the count of stops.
                changed_.wait(lock, stop, [] { return false; });
                ++stopsSeen_;
            }
            EvidenceRecord record;
            record.path = "/nowhere/" + std::string(query);
            record.trackingNumber = query.empty() ? std::string("LIST") : std::string(query);
            return std::vector<EvidenceRecord>{record};
        };
    }

    void blockEmptyQuery() { blockEmpty_ = true; }

    /// Waits until count searches have started blocking.
    bool waitUntilBlocked(int count) {
        std::unique_lock lock(mutex_);
        // Returns false after 20 seconds, so a search that never starts fails the test instead of
        // hanging it.
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return blocked_ >= count; });
    }

    int stopsSeen() {
        const std::lock_guard lock(mutex_);
        return stopsSeen_;
    }

  private:
    std::mutex mutex_;
    // The plain std::condition_variable has no wait that takes a stop token.
    std::condition_variable_any changed_;
    int blocked_ = 0;
    int stopsSeen_ = 0;
    // Set on the test's thread and read on the search thread without the mutex, hence atomic.
    std::atomic<bool> blockEmpty_ = false;
};

TEST(QueryWindowSearches, ASecondSearchReplacesARunningOne) {
    FakeDesktop desktop;
    ScriptedSearch search;
    QueryWindow window("/data", desktop.operations(), search.function());
    ASSERT_TRUE(waitForResult(window));

    window.queryEdit()->setText(QStringLiteral("BLOCK"));
    QTest::mouseClick(window.searchButton(), Qt::LeftButton);
    ASSERT_TRUE(search.waitUntilBlocked(1));
    // "查询" is disabled while searching; the all-history button still works.
    window.queryEdit()->setText(QStringLiteral("SECOND"));
    // Called directly because a click on the disabled search button would do nothing.
    window.startEvidenceSearch(false);
    // Read without any waiting, so starting a new search must have stopped the old one and seen it
    // end before the call returned.
    EXPECT_EQ(search.stopsSeen(), 1);
    ASSERT_TRUE(waitForResult(window));
    EXPECT_EQ(rowTexts(window, 0), QStringList{QStringLiteral("SECOND")});
    EXPECT_EQ(window.statusLine()->text(), QStringLiteral("找到 1 个匹配文件：SECOND"));
    // Nothing of the first search turns up later.
    QCoreApplication::sendPostedEvents(&window);
    EXPECT_EQ(rowTexts(window, 0), QStringList{QStringLiteral("SECOND")});
}

TEST(QueryWindowSearches, AQueuedResultOfAnEarlierSearchIsDropped) {
    FakeDesktop desktop;
    ScriptedSearch search;
    QueryWindow window("/data", desktop.operations(), search.function());
    ASSERT_TRUE(waitForResult(window));
    // Two searches in a row without the event loop in between: the first may have posted its
    // result already. Stand in for that by posting one as its thread would have.
    window.queryEdit()->setText(QStringLiteral("FIRST"));
    QTest::mouseClick(window.searchButton(), Qt::LeftButton);
    auto stale = std::make_unique<EvidenceQueryResult>();
    stale->query = "FIRST";
    // Seven records, so that the stale result could not be mistaken for the single record a
    // scripted search returns.
    stale->records.resize(7);
    // postEvent() takes ownership of the event and only queues it. It is therefore still waiting
    // when the second search starts, and gets delivered during the wait below.
    QCoreApplication::postEvent(&window, new QueryResultEvent(std::move(stale)));
    window.queryEdit()->setText(QStringLiteral("SECOND"));
    window.startEvidenceSearch(false);
    ASSERT_TRUE(waitForResult(window));
    QCoreApplication::sendPostedEvents(&window);
    EXPECT_EQ(rowTexts(window, 0), QStringList{QStringLiteral("SECOND")});
    EXPECT_EQ(window.records().size(), 1u);
}

TEST(QueryWindowSearches, ClosingDuringASearchStopsItAndNoResultArrives) {
    FakeDesktop desktop;
    ScriptedSearch search;
    // Has to come before the window is built, since the constructor already starts a search with
    // an empty query.
    search.blockEmptyQuery();
    QueryWindow window("/data", desktop.operations(), search.function());
    window.show();
    ASSERT_TRUE(search.waitUntilBlocked(1));
    // Returns only once the search has seen its stop (else this would wait for ever).
    window.reject();
    EXPECT_EQ(search.stopsSeen(), 1);
    EXPECT_FALSE(window.isVisible());
    // The scripted search returns a record even after its stop. Had that been posted to the
    // window, it would be delivered here and fill the list.
    QCoreApplication::sendPostedEvents(&window);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.records().empty());
    EXPECT_EQ(window.resultList()->topLevelItemCount(), 0);
    // The loading text of the opening search is still there, which shows that no result was
    // applied.
    EXPECT_EQ(window.statusLine()->text(),
              QStringLiteral("正在加载最近 50 条证据，不会暂停摄像头和扫码……"));
}

TEST(QueryWindowSearches, ClosingDuringAnAllHistorySearchOfALargeTree) {
    test::TempDirectory data;
    // 20 days of 100 numbers make 2000 files, to give the real search some work while the window
    // closes.
    for (int day = 1; day <= 20; ++day) {
        for (int number = 0; number < 100; ++number) {
            const std::string tracking = std::format("JD{:04}{:04}", day, number);
            data.write(std::format("videos/2026-11-{:02}/{}/{}.mp4", day, tracking, tracking),
                       "not really a video");
        }
    }
    FakeDesktop desktop;
    // How far the search gets before the window closes varies from run to run, so the closing is
    // tried three times.
    for (int round = 0; round < 3; ++round) {
        auto window = std::make_unique<QueryWindow>(data.path().string(), desktop.operations());
        // The opening search may still be running, so this click can replace one search just
        // before reject() ends the next.
        QTest::mouseClick(window->allHistoryButton(), Qt::LeftButton);
        window->reject();
        // Whatever the search had done by then, nothing of it shows afterwards.
        QCoreApplication::sendPostedEvents(window.get());
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->records().empty());
        EXPECT_EQ(window->resultList()->topLevelItemCount(), 0);
        EXPECT_EQ(window->statusLine()->text(), QStringLiteral("正在加载全部历史证据……"));
    }
    EXPECT_TRUE(desktop.messages.empty());
}

TEST(QueryWindowSearches, DestroyingTheWindowJoinsTheSearch) {
    FakeDesktop desktop;
    ScriptedSearch search;
    search.blockEmptyQuery();
    {
        QueryWindow window("/data", desktop.operations(), search.function());
        // The search is known to be blocked when the scope ends, so the window's destructor has to
        // ask it to stop and wait for it. Without the request the join would never finish, and
        // without the join the count below could still be 0.
        ASSERT_TRUE(search.waitUntilBlocked(1));
    }
    EXPECT_EQ(search.stopsSeen(), 1);
    // Handles whatever is still queued, now that the window is gone.
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace lumenfold::ui
