/*
 * Runs the evidence query window: checks the typed text, has a runner search on its own thread,
 * and shows the records that come back as a posted event. startEvidenceSearch ends the previous
 * search and empties the list before it starts the next; customEvent passes the result to
 * showResult on the UI thread. The rows of resultList_ and the entries of records_ share their
 * order, and selectedRecord relies on that to find the file to open or copy. stopSearch keeps late
 * results out when a search is replaced or the window goes away.
 */
#include "ui/query/QueryWindow.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <QCoreApplication>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeWidget>

#include "evidence/EvidenceFiles.h"
#include "evidence/StoreLayout.h"
#include "ui/common/ControlId.h"
#include "ui/query/QueryResultEvent.h"

namespace lumenfold::ui {

namespace {

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QRect toQRect(const front::PixelRect& rect) {
    return {rect.x, rect.y, rect.width, rect.height};
}

const QString kWindowTitle = fromUtf8(front::kQueryTitle);
const QString kSaveTitle = fromUtf8(front::kSaveTitle);
const QString kDirectoryPrefix = fromUtf8(front::kDirectoryPrefix);

template <typename Widget>
Widget* tagged(Widget* widget, const char* objectName, int id = 0) {
    widget->setObjectName(QLatin1StringView(objectName));
    if (id != 0) {
        widget->setProperty(kControlIdProperty, id);
    }
    return widget;
}

}  // namespace

// The order matters: the controls come first, since the layout and the first search use them, and
// the runner comes before startEvidenceSearch, which calls stopSearch and so needs runner_ to
// exist.
QueryWindow::QueryWindow(std::string dataDirectory, EvidenceDesktop desktop,
                         EvidenceSearchRunner::SearchFunction search, QWidget* owner)
    : ModalWindow(owner, QLatin1StringView(kQueryWindowObjectName), kWindowTitle,
                  QSize(kInitialWidth, kInitialHeight), Sizing::Resizable),
      dataDirectory_(std::move(dataDirectory)),
      desktop_(std::move(desktop)) {
    // Created in tab order.
    prompt_ = tagged(new QLabel(fromUtf8(front::kQueryPrompt), this), "prompt");
    queryEdit_ = tagged(new QLineEdit(this), "queryEdit", kQueryEditId);
    searchButton_ = tagged(new QPushButton(fromUtf8(front::kSearchButtonText), this),
                           "searchButton", kSearchId);
    searchButton_->setDefault(true);
    statusLine_ = tagged(new QLabel(fromUtf8(front::kQueryOpeningStatus), this), "statusLine");
    directoryLine_ = tagged(new QLabel(this), "directoryLine");
    // The line itself may show a shortened path, so the tooltip carries the whole one.
    directoryLine_->setToolTip(kDirectoryPrefix + fromUtf8(dataDirectory_));

    resultList_ = tagged(new QTreeWidget(this), "resultList", kResultListId);
    resultList_->setRootIsDecorated(false);
    resultList_->setItemsExpandable(false);
    resultList_->setUniformRowHeights(true);
    resultList_->setSelectionMode(QAbstractItemView::SingleSelection);
    resultList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    resultList_->setAllColumnsShowFocus(true);
    resultList_->setColumnCount(static_cast<int>(front::kQueryColumnTitles.size()));
    QStringList titles;
    for (const char* title : front::kQueryColumnTitles) {
        titles << QString::fromUtf8(title);
    }
    resultList_->setHeaderLabels(titles);
    // fitColumns sets the column widths itself; a last section stretched by the header would
    // override them.
    resultList_->header()->setStretchLastSection(false);
    resultList_->header()->setSectionsMovable(false);
    fitColumns();
    // The visible width changes with the window and with the vertical scroll bar.
    resultList_->viewport()->installEventFilter(this);

    openFileButton_ = tagged(new QPushButton(fromUtf8(front::kOpenFileText), this),
                             "openFileButton", kOpenFileId);
    saveAsButton_ =
        tagged(new QPushButton(fromUtf8(front::kSaveAsText), this), "saveAsButton", kSaveAsId);
    showInFolderButton_ = tagged(new QPushButton(fromUtf8(front::kShowInFolderText), this),
                                 "showInFolderButton", kShowInFolderId);
    allHistoryButton_ = tagged(new QPushButton(fromUtf8(front::kAllHistoryText), this),
                               "allHistoryButton", kAllHistoryId);
    openDataDirectoryButton_ =
        tagged(new QPushButton(fromUtf8(front::kOpenDataDirectoryText), this),
               "openDataDirectoryButton", kOpenDataDirectoryId);

    connect(searchButton_, &QPushButton::clicked, this, [this] { startEvidenceSearch(false); });
    // The text is cleared first, since startEvidenceSearch reads the edit and would otherwise pass
    // its text on as the query.
    connect(allHistoryButton_, &QPushButton::clicked, this, [this] {
        queryEdit_->clear();
        startEvidenceSearch(true);
    });
    connect(openFileButton_, &QPushButton::clicked, this, [this] { openSelectedEvidence(false); });
    connect(resultList_, &QTreeWidget::itemDoubleClicked, this,
            [this] { openSelectedEvidence(false); });
    connect(showInFolderButton_, &QPushButton::clicked, this,
            [this] { openSelectedEvidence(true); });
    connect(saveAsButton_, &QPushButton::clicked, this, &QueryWindow::saveSelectedEvidenceAs);
    connect(openDataDirectoryButton_, &QPushButton::clicked, this,
            [this] { openDataDirectory(this, dataDirectory_, desktop_); });
    connect(resultList_, &QTreeWidget::itemSelectionChanged, this, &QueryWindow::updateRowButtons);

    // The handler runs on the search thread: posting is all it may do with the window.
    runner_ = std::make_unique<EvidenceSearchRunner>(
        [this](std::unique_ptr<EvidenceQueryResult> result) {
            // postEvent takes ownership of the event, so nothing deletes it here.
            QCoreApplication::postEvent(this, new QueryResultEvent(std::move(result)));
        },
        std::move(search));

    layOut();
    updateRowButtons();
    queryEdit_->setFocus();
    startEvidenceSearch(false);
}

// Runs while the members still exist, so the search thread cannot post to a window that is half
// destroyed.
QueryWindow::~QueryWindow() {
    stopSearch();
}

void QueryWindow::startEvidenceSearch(bool allHistory) {
    const std::optional<std::string> searchable =
        front::searchableQuery(queryEdit_->text().toStdString());
    // An invalid text returns before stopSearch, so a running search and the list shown stay as
    // they were.
    if (!searchable) {
        desktop_.message(this, QMessageBox::Warning, kWindowTitle,
                         fromUtf8(front::kInvalidQueryText));
        return;
    }
    const std::string& query = *searchable;
    // Stopping comes before clearing, so no result of the old search can refill the list. stop()
    // is reached here even when no search has run yet, as on the first call from the constructor.
    stopSearch();
    records_.clear();
    resultList_->clear();
    updateRowButtons();
    // Stays disabled until showResult enables it; the all-history button stays usable and can
    // replace a running search.
    searchButton_->setEnabled(false);
    statusLine_->setText(fromUtf8(front::searchingStatusText(query, allHistory)));
    runner_->start({dataDirectory_, query, allHistory});
}

void QueryWindow::openSelectedEvidence(bool showInFolder) {
    const EvidenceRecord* record = selectedRecord();
    if (record == nullptr) {
        desktop_.message(this, QMessageBox::Information, kWindowTitle,
                         fromUtf8(front::kNoSelectionText));
        return;
    }
    // The desktop's openers report only whether they could start, not whether the file was
    // there: look first, as the shell would.
    std::error_code ec;
    // With ec, a path that cannot be examined counts as not existing instead of throwing; a
    // directory is refused too.
    const bool exists = std::filesystem::is_regular_file(record->path, ec);
    const QString path = QFile::decodeName(record->path.c_str());
    // A missing file is not passed to the desktop and ends in the same message as a failed start.
    const bool opened =
        exists && (showInFolder ? desktop_.showInFolder(path) : desktop_.open(path));
    if (!opened) {
        desktop_.message(this, QMessageBox::Critical, kWindowTitle,
                         fromUtf8(front::kCannotOpenEvidenceText));
    }
}

void QueryWindow::saveSelectedEvidenceAs() {
    const EvidenceRecord* selected = selectedRecord();
    if (selected == nullptr) {
        desktop_.message(this, QMessageBox::Information, kSaveTitle,
                         fromUtf8(front::kNoSelectionText));
        return;
    }
    // A copy: a result arriving while the dialog is open must not pull the record away.
    const EvidenceRecord record = *selected;
    const std::filesystem::path source(record.path);
    // For clip.mp4 the extension is .mp4 and the suffix becomes mp4; a name without an extension
    // leaves it empty, and none is added.
    QString suffix = QFile::decodeName(source.extension().c_str());
    if (suffix.startsWith(QLatin1Char('.'))) {
        suffix.remove(0, 1);
    }
    const SaveLocation location =
        desktop_.chooseSaveLocation(this, QFile::decodeName(source.filename().c_str()), suffix);
    if (location.outcome == SaveLocation::Outcome::Cancelled) {
        return;
    }
    // An empty path counts as unreadable even if the outcome says Chosen, since there would be
    // nothing to write to.
    if (location.outcome == SaveLocation::Outcome::Unreadable || location.path.isEmpty()) {
        desktop_.message(this, QMessageBox::Critical, kSaveTitle,
                         fromUtf8(front::kUnreadableSaveLocationText));
        return;
    }
    statusLine_->setText(fromUtf8(front::kCopyingText));
    // setText only schedules painting, and the copy below keeps this thread from returning to the
    // event loop, so the text is painted at once.
    statusLine_->repaint();
    std::string errorText;
    const std::filesystem::path destination(QFile::encodeName(location.path).toStdString());
    // The status text is set before the message box opens, so that both agree while the box is up.
    // errorText is used only when the copy fails.
    if (copyEvidenceFile(source, destination, errorText)) {
        statusLine_->setText(fromUtf8(front::kCopiedStatusText));
        desktop_.message(this, QMessageBox::Information, fromUtf8(front::kCopiedTitle),
                         fromUtf8(front::kCopiedTextPrefix) + location.path);
    } else {
        statusLine_->setText(fromUtf8(front::kCopyFailedStatusText));
        desktop_.message(this, QMessageBox::Critical, fromUtf8(front::kCopyFailedTitle),
                         fromUtf8(errorText));
    }
}

void QueryWindow::done(int result) {
    // Stopped before the base class ends the dialog, so no result arrives at a closed window.
    stopSearch();
    ModalWindow::done(result);
}

void QueryWindow::customEvent(QEvent* event) {
    if (event->type() == QueryResultEvent::eventType()) {
        // The cast rests on the type number, which registerEventType reserves for this class.
        // Taking the result leaves the event empty, so Qt deleting it afterwards does not touch
        // the records.
        showResult(static_cast<QueryResultEvent*>(event)->takeResult());
        return;
    }
    ModalWindow::customEvent(event);
}

bool QueryWindow::eventFilter(QObject* watched, QEvent* event) {
    if (resultList_ != nullptr && watched == resultList_->viewport() &&
        event->type() == QEvent::Resize) {
        fitColumns();
    }
    return ModalWindow::eventFilter(watched, event);
}

void QueryWindow::fitColumns() {
    const std::array<int, 4> widths = front::queryColumnWidths(resultList_->viewport()->width());
    for (std::size_t i = 0; i < widths.size(); ++i) {
        resultList_->setColumnWidth(static_cast<int>(i), widths[i]);
    }
}

void QueryWindow::resizeEvent(QResizeEvent* event) {
    ModalWindow::resizeEvent(event);
    layOut();
}

void QueryWindow::stopSearch() {
    // Must come before the removal: with the steps swapped, the thread could still post a result
    // after the queue had been emptied.
    runner_->stop();
    // The search is over: nothing more can be posted, and what was posted before belongs to
    // it. Removing the events destroys the results they own.
    QCoreApplication::removePostedEvents(this, QueryResultEvent::eventType());
}

void QueryWindow::showResult(std::unique_ptr<EvidenceQueryResult> result) {
    if (!result) {
        return;
    }
    // Only the records are moved out, so result->query remains usable below, while the count has
    // to come from records_.
    records_ = std::move(result->records);
    searchButton_->setEnabled(true);
    statusLine_->setText(fromUtf8(front::resultStatusText(records_.size(), result->query)));
    resultList_->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(records_.size()));
    for (const EvidenceRecord& record : records_) {
        // The items have no parent until addTopLevelItems hands the list ownership of all of them
        // in one step.
        rows.append(new QTreeWidgetItem(QStringList{
            fromUtf8(record.trackingNumber), fromUtf8(record.timeText),
            fromUtf8(front::evidenceSizeText(record.size)), fromUtf8(record.durationText)}));
    }
    resultList_->addTopLevelItems(rows);
    if (!rows.isEmpty()) {
        // The first row is selected at once, so the file buttons work without a click.
        resultList_->setCurrentItem(rows.front());
        resultList_->scrollToItem(rows.front());
    }
    // Called directly as well, since an empty result selects no row.
    updateRowButtons();
}

void QueryWindow::updateRowButtons() {
    const bool selected = !resultList_->selectedItems().isEmpty();
    openFileButton_->setEnabled(selected);
    saveAsButton_->setEnabled(selected);
    showInFolderButton_->setEnabled(selected);
}

void QueryWindow::layOut() {
    const front::QueryLayout layout = front::queryLayout(width(), height());
    prompt_->setGeometry(toQRect(layout.prompt));
    queryEdit_->setGeometry(toQRect(layout.queryEdit));
    searchButton_->setGeometry(toQRect(layout.searchButton));
    statusLine_->setGeometry(toQRect(layout.statusLine));
    directoryLine_->setGeometry(toQRect(layout.directoryLine));
    resultList_->setGeometry(toQRect(layout.resultList));
    allHistoryButton_->setGeometry(toQRect(layout.allHistoryButton));
    openDataDirectoryButton_->setGeometry(toQRect(layout.openDataDirectoryButton));
    openFileButton_->setGeometry(toQRect(layout.openFileButton));
    saveAsButton_->setGeometry(toQRect(layout.saveAsButton));
    showInFolderButton_->setGeometry(toQRect(layout.showInFolderButton));
    // Comes after the geometry is set, because shortening the path depends on the label's new
    // width.
    showDirectoryLine();
}

void QueryWindow::showDirectoryLine() {
    // A long path loses its middle, so both the start and the folder name stay readable.
    const QFontMetrics metrics(directoryLine_->font());
    const int pathWidth = directoryLine_->width() - metrics.horizontalAdvance(kDirectoryPrefix);
    // Shortened from the full path each time, not from the text shown, so a wider window brings
    // the middle back.
    directoryLine_->setText(kDirectoryPrefix + metrics.elidedText(fromUtf8(dataDirectory_),
                                                                  Qt::ElideMiddle, pathWidth));
}

// The pointer leads into records_ and holds only until the next search or result changes that
// vector; a caller that opens a dialog in between needs a copy. The row serves as the index, so
// the list must not be sorted on its own.
const EvidenceRecord* QueryWindow::selectedRecord() const {
    const QList<QTreeWidgetItem*> selected = resultList_->selectedItems();
    if (selected.isEmpty()) {
        return nullptr;
    }
    const int row = resultList_->indexOfTopLevelItem(selected.front());
    if (row < 0 || static_cast<std::size_t>(row) >= records_.size()) {
        return nullptr;
    }
    return &records_[static_cast<std::size_t>(row)];
}

}  // namespace lumenfold::ui
