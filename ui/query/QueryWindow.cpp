#include "ui/query/QueryWindow.h"

#include <filesystem>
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
#include "ui/query/QueryLayout.h"
#include "ui/query/QueryResultEvent.h"
#include "ui/query/QueryTexts.h"

namespace lumenfold::ui {

namespace {

const QString kWindowTitle = QStringLiteral("查询证据");
const QString kSaveTitle = QStringLiteral("下载证据");
const QString kDirectoryPrefix = QStringLiteral("查询目录：");

constexpr const char16_t* kColumnTitles[] = {u"单号", u"日期", u"大小", u"时长"};

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

template <typename Widget>
Widget* tagged(Widget* widget, const char* objectName, int id = 0) {
    widget->setObjectName(QLatin1StringView(objectName));
    if (id != 0) {
        widget->setProperty(kControlIdProperty, id);
    }
    return widget;
}

}  // namespace

QueryWindow::QueryWindow(std::string dataDirectory, EvidenceDesktop desktop,
                         EvidenceSearchRunner::SearchFunction search, QWidget* owner)
    : ModalWindow(owner, QLatin1StringView(kQueryWindowObjectName), kWindowTitle,
                  QSize(kInitialWidth, kInitialHeight), Sizing::Resizable),
      dataDirectory_(std::move(dataDirectory)),
      desktop_(std::move(desktop)) {
    // Created in tab order.
    prompt_ = tagged(new QLabel(QStringLiteral("输入快递单号或单号后5位"), this), "prompt");
    queryEdit_ = tagged(new QLineEdit(this), "queryEdit", kQueryEditId);
    searchButton_ =
        tagged(new QPushButton(QStringLiteral("查询"), this), "searchButton", kSearchId);
    searchButton_->setDefault(true);
    statusLine_ =
        tagged(new QLabel(QStringLiteral("正在加载最近 50 条证据……"), this), "statusLine");
    directoryLine_ = tagged(new QLabel(this), "directoryLine");
    directoryLine_->setToolTip(kDirectoryPrefix + fromUtf8(dataDirectory_));

    resultList_ = tagged(new QTreeWidget(this), "resultList", kResultListId);
    resultList_->setRootIsDecorated(false);
    resultList_->setItemsExpandable(false);
    resultList_->setUniformRowHeights(true);
    resultList_->setSelectionMode(QAbstractItemView::SingleSelection);
    resultList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    resultList_->setAllColumnsShowFocus(true);
    resultList_->setColumnCount(static_cast<int>(std::size(kColumnTitles)));
    QStringList titles;
    for (const char16_t* title : kColumnTitles) {
        titles << QString::fromUtf16(title);
    }
    resultList_->setHeaderLabels(titles);
    resultList_->header()->setStretchLastSection(false);
    resultList_->header()->setSectionsMovable(false);
    fitColumns();
    // The visible width changes with the window and with the vertical scroll bar.
    resultList_->viewport()->installEventFilter(this);

    openFileButton_ =
        tagged(new QPushButton(QStringLiteral("打开文件"), this), "openFileButton", kOpenFileId);
    saveAsButton_ =
        tagged(new QPushButton(QStringLiteral("下载 / 另存为"), this), "saveAsButton", kSaveAsId);
    showInFolderButton_ = tagged(new QPushButton(QStringLiteral("打开所在目录"), this),
                                 "showInFolderButton", kShowInFolderId);
    allHistoryButton_ = tagged(new QPushButton(QStringLiteral("查看全部历史"), this),
                               "allHistoryButton", kAllHistoryId);
    openDataDirectoryButton_ = tagged(new QPushButton(QStringLiteral("打开保存目录"), this),
                                      "openDataDirectoryButton", kOpenDataDirectoryId);

    connect(searchButton_, &QPushButton::clicked, this, [this] { startEvidenceSearch(false); });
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
            QCoreApplication::postEvent(this, new QueryResultEvent(std::move(result)));
        },
        std::move(search));

    layOut();
    updateRowButtons();
    queryEdit_->setFocus();
    startEvidenceSearch(false);
}

QueryWindow::~QueryWindow() {
    stopSearch();
}

void QueryWindow::startEvidenceSearch(bool allHistory) {
    const std::string query = trimQueryText(queryEdit_->text().toStdString());
    if (!query.empty() && !isPathSafeTrackingNumber(query)) {
        desktop_.message(this, QMessageBox::Warning, kWindowTitle,
                         QStringLiteral("请输入有效的快递单号或单号后 5 位。"));
        return;
    }
    stopSearch();
    records_.clear();
    resultList_->clear();
    updateRowButtons();
    searchButton_->setEnabled(false);
    statusLine_->setText(searchingStatusText(fromUtf8(query), allHistory));
    runner_->start({dataDirectory_, query, allHistory});
}

void QueryWindow::openSelectedEvidence(bool showInFolder) {
    const EvidenceRecord* record = selectedRecord();
    if (record == nullptr) {
        desktop_.message(this, QMessageBox::Information, kWindowTitle,
                         QStringLiteral("请先选择一个证据文件。"));
        return;
    }
    // The desktop's openers report only whether they could start, not whether the file was
    // there: look first, as the shell would.
    std::error_code ec;
    const bool exists = std::filesystem::is_regular_file(record->path, ec);
    const QString path = QFile::decodeName(record->path.c_str());
    const bool opened =
        exists && (showInFolder ? desktop_.showInFolder(path) : desktop_.open(path));
    if (!opened) {
        desktop_.message(this, QMessageBox::Critical, kWindowTitle,
                         QStringLiteral("无法打开证据文件，请检查文件是否存在。"));
    }
}

void QueryWindow::saveSelectedEvidenceAs() {
    const EvidenceRecord* selected = selectedRecord();
    if (selected == nullptr) {
        desktop_.message(this, QMessageBox::Information, kSaveTitle,
                         QStringLiteral("请先选择一个证据文件。"));
        return;
    }
    // A copy: a result arriving while the dialog is open must not pull the record away.
    const EvidenceRecord record = *selected;
    const std::filesystem::path source(record.path);
    QString suffix = QFile::decodeName(source.extension().c_str());
    if (suffix.startsWith(QLatin1Char('.'))) {
        suffix.remove(0, 1);
    }
    const SaveLocation location =
        desktop_.chooseSaveLocation(this, QFile::decodeName(source.filename().c_str()), suffix);
    if (location.outcome == SaveLocation::Outcome::Cancelled) {
        return;
    }
    if (location.outcome == SaveLocation::Outcome::Unreadable || location.path.isEmpty()) {
        desktop_.message(this, QMessageBox::Critical, kSaveTitle,
                         QStringLiteral("无法读取保存位置。"));
        return;
    }
    statusLine_->setText(QStringLiteral("正在复制证据文件……"));
    statusLine_->repaint();
    std::string errorText;
    const std::filesystem::path destination(QFile::encodeName(location.path).toStdString());
    if (copyEvidenceFile(source, destination, errorText)) {
        statusLine_->setText(QStringLiteral("证据文件已下载 / 另存为"));
        desktop_.message(this, QMessageBox::Information, QStringLiteral("下载完成"),
                         QStringLiteral("证据文件已保存到：\n") + location.path);
    } else {
        statusLine_->setText(QStringLiteral("证据文件下载失败"));
        desktop_.message(this, QMessageBox::Critical, QStringLiteral("下载证据失败"),
                         fromUtf8(errorText));
    }
}

void QueryWindow::done(int result) {
    stopSearch();
    ModalWindow::done(result);
}

void QueryWindow::customEvent(QEvent* event) {
    if (event->type() == QueryResultEvent::eventType()) {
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
    const std::array<int, 4> widths = queryColumnWidths(resultList_->viewport()->width());
    for (std::size_t i = 0; i < widths.size(); ++i) {
        resultList_->setColumnWidth(static_cast<int>(i), widths[i]);
    }
}

void QueryWindow::resizeEvent(QResizeEvent* event) {
    ModalWindow::resizeEvent(event);
    layOut();
}

void QueryWindow::stopSearch() {
    runner_->stop();
    // The search is over: nothing more can be posted, and what was posted before belongs to
    // it. Removing the events destroys the results they own.
    QCoreApplication::removePostedEvents(this, QueryResultEvent::eventType());
}

void QueryWindow::showResult(std::unique_ptr<EvidenceQueryResult> result) {
    if (!result) {
        return;
    }
    records_ = std::move(result->records);
    searchButton_->setEnabled(true);
    statusLine_->setText(resultStatusText(records_.size(), fromUtf8(result->query)));
    resultList_->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(records_.size()));
    for (const EvidenceRecord& record : records_) {
        rows.append(new QTreeWidgetItem(
            QStringList{fromUtf8(record.trackingNumber), fromUtf8(record.timeText),
                        evidenceSizeText(record.size), fromUtf8(record.durationText)}));
    }
    resultList_->addTopLevelItems(rows);
    if (!rows.isEmpty()) {
        resultList_->setCurrentItem(rows.front());
        resultList_->scrollToItem(rows.front());
    }
    updateRowButtons();
}

void QueryWindow::updateRowButtons() {
    const bool selected = !resultList_->selectedItems().isEmpty();
    openFileButton_->setEnabled(selected);
    saveAsButton_->setEnabled(selected);
    showInFolderButton_->setEnabled(selected);
}

void QueryWindow::layOut() {
    const QueryLayout layout = queryLayout(width(), height());
    prompt_->setGeometry(layout.prompt);
    queryEdit_->setGeometry(layout.queryEdit);
    searchButton_->setGeometry(layout.searchButton);
    statusLine_->setGeometry(layout.statusLine);
    directoryLine_->setGeometry(layout.directoryLine);
    resultList_->setGeometry(layout.resultList);
    allHistoryButton_->setGeometry(layout.allHistoryButton);
    openDataDirectoryButton_->setGeometry(layout.openDataDirectoryButton);
    openFileButton_->setGeometry(layout.openFileButton);
    saveAsButton_->setGeometry(layout.saveAsButton);
    showInFolderButton_->setGeometry(layout.showInFolderButton);
    showDirectoryLine();
}

void QueryWindow::showDirectoryLine() {
    // A long path loses its middle, so both the start and the folder name stay readable.
    const QFontMetrics metrics(directoryLine_->font());
    const int pathWidth = directoryLine_->width() - metrics.horizontalAdvance(kDirectoryPrefix);
    directoryLine_->setText(kDirectoryPrefix + metrics.elidedText(fromUtf8(dataDirectory_),
                                                                  Qt::ElideMiddle, pathWidth));
}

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
