#pragma once

#include <memory>
#include <string>
#include <vector>

#include "evidence/EvidenceSearch.h"
#include "front/ControlIds.h"
#include "front/QueryTexts.h"
#include "ui/common/ModalWindow.h"
#include "ui/query/EvidenceDesktop.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace lumenfold::ui {

/// Object name of the query window (its window class name).
inline constexpr const char* kQueryWindowObjectName = front::kQueryWindowClass;

/// The evidence query window: finds the photos and videos of a tracking number or of its last
/// five characters, lists the newest evidence, opens a file or its folder and saves copies.
/// Searches run on a thread of their own (one at a time); a finished search arrives as a
/// posted QueryResultEvent that owns its result. Starting another search, closing or
/// destroying the window stops and joins the running one and drops any result still queued,
/// so the list only ever shows one search's records. Shown with run() over the main window.
/// UI thread only.
class QueryWindow : public ModalWindow {
    Q_OBJECT

  public:
    /// Control identifiers, kept as the integer property kControlIdProperty on each control.
    using ControlId = front::QueryControlId;
    using enum front::QueryControlId;

    /// Size the window opens with, as the main and settings windows take theirs: the whole
    /// size for the client area, the frame being the window manager's.
    static constexpr int kInitialWidth = front::kQueryWidth;
    static constexpr int kInitialHeight = front::kQueryHeight;

    /// Searches the data directory (copied) with search (default: searchEvidence) and reaches
    /// the desktop through desktop; owner is the window it is shown over. The 50 newest are
    /// requested at once.
    QueryWindow(std::string dataDirectory, EvidenceDesktop desktop,
                EvidenceSearchRunner::SearchFunction search = {}, QWidget* owner = nullptr);
    /// Stops and joins a running search; queued results are destroyed.
    ~QueryWindow() override;

    QueryWindow(const QueryWindow&) = delete;
    QueryWindow& operator=(const QueryWindow&) = delete;

    /// Searches for the edit's text (trimmed): the 50 newest when it is empty, or all evidence
    /// with allHistory. A text that cannot be a tracking number only brings up a warning.
    void startEvidenceSearch(bool allHistory);
    /// Opens the selected record's file, or shows it in the file manager.
    void openSelectedEvidence(bool showInFolder);
    /// Copies the selected record's file to a place the user chooses.
    void saveSelectedEvidenceAs();

    /// The records of the result shown, in row order.
    const std::vector<EvidenceRecord>& records() const { return records_; }

    // The controls, for tests.
    QLabel* prompt() const { return prompt_; }
    QLineEdit* queryEdit() const { return queryEdit_; }
    QPushButton* searchButton() const { return searchButton_; }
    QLabel* statusLine() const { return statusLine_; }
    QLabel* directoryLine() const { return directoryLine_; }
    QTreeWidget* resultList() const { return resultList_; }
    QPushButton* openFileButton() const { return openFileButton_; }
    QPushButton* saveAsButton() const { return saveAsButton_; }
    QPushButton* showInFolderButton() const { return showInFolderButton_; }
    QPushButton* allHistoryButton() const { return allHistoryButton_; }
    QPushButton* openDataDirectoryButton() const { return openDataDirectoryButton_; }

  public slots:
    /// Closing also ends a running search and drops its queued result.
    void done(int result) override;

  protected:
    void customEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void stopSearch();
    void showResult(std::unique_ptr<EvidenceQueryResult> result);
    void updateRowButtons();
    void layOut();
    // The columns fill the list's visible width.
    void fitColumns();
    void showDirectoryLine();
    // The selected record, or nothing (also for a row beyond the records).
    const EvidenceRecord* selectedRecord() const;

    const std::string dataDirectory_;
    const EvidenceDesktop desktop_;
    std::vector<EvidenceRecord> records_;

    QLabel* prompt_;
    QLineEdit* queryEdit_;
    QPushButton* searchButton_;
    QLabel* statusLine_;
    QLabel* directoryLine_;
    QTreeWidget* resultList_;
    QPushButton* openFileButton_;
    QPushButton* saveAsButton_;
    QPushButton* showInFolderButton_;
    QPushButton* allHistoryButton_;
    QPushButton* openDataDirectoryButton_;

    // Last: destroyed (and joined) first, while everything its handler posts to still exists.
    std::unique_ptr<EvidenceSearchRunner> runner_;
};

}  // namespace lumenfold::ui
