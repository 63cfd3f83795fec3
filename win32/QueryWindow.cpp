/*
 * Shows the modal window that searches recorded evidence and opens, locates or copies a found
 * file. startEvidenceSearch() hands a query to the runner, whose thread posts each result back as
 * WM_QUERY_RESULT; showResult() then fills the list on the UI thread. Everything hangs on one
 * QueryState, owned by runQueryWindow() and reached through the window's user data. A result
 * travels as a raw pointer in the message, so whoever takes the message out of the queue must free
 * it. Before a new search and on destruction the runner is stopped and the queued results are
 * dropped.
 */
#include "win32/QueryWindow.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "evidence/EvidenceFiles.h"
#include "evidence/EvidenceSearch.h"
#include "front/ControlIds.h"
#include "front/QueryTexts.h"
#include "win32/Gui.h"
#include "win32/SettingsWindow.h"
#include "win32/WideText.h"

namespace lumenfold::win32 {

namespace {

using front::MessageIcon;

// The state of the open query window; the window's user data points at it.
struct QueryState {
    HWND window = nullptr;
    std::string dataDirectory;
    // Row i of the list shows records[i]; code that changes one must change the other.
    std::vector<EvidenceRecord> records;
    HWND prompt = nullptr;
    HWND edit = nullptr;
    HWND search = nullptr;
    HWND status = nullptr;
    HWND list = nullptr;
    HWND openFile = nullptr;
    HWND saveAs = nullptr;
    HWND showInFolder = nullptr;
    HWND allHistory = nullptr;
    HWND openDirectory = nullptr;
    HWND directoryLine = nullptr;
    // Last: stopped and joined first.
    std::unique_ptr<EvidenceSearchRunner> runner;
};

void place(HWND control, const front::PixelRect& rect) {
    MoveWindow(control, rect.x, rect.y, rect.width, rect.height, TRUE);
}

void layOut(QueryState& state) {
    RECT client{};
    GetClientRect(state.window, &client);
    const front::QueryLayout layout = front::queryLayout(client.right, client.bottom);
    place(state.prompt, layout.prompt);
    place(state.edit, layout.queryEdit);
    place(state.search, layout.searchButton);
    place(state.status, layout.statusLine);
    place(state.directoryLine, layout.directoryLine);
    place(state.list, layout.resultList);
    place(state.allHistory, layout.allHistoryButton);
    place(state.openDirectory, layout.openDataDirectoryButton);
    place(state.openFile, layout.openFileButton);
    place(state.saveAs, layout.saveAsButton);
    place(state.showInFolder, layout.showInFolderButton);
    // The columns fill the list's visible width, in their proportions.
    RECT list{};
    // Read after the list has been placed, so it is the new width; a client width leaves out the
    // border and a visible vertical scroll bar.
    GetClientRect(state.list, &list);
    const std::array<int, 4> widths = front::queryColumnWidths(list.right);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        SendMessageW(state.list, LVM_SETCOLUMNWIDTH, i, widths[i]);
    }
}

// Starting from -1 searches from the first row on, and the answer is -1 when nothing is selected.
// The list has LVS_SINGLESEL, so the first hit is the only one.
int selectedRow(const QueryState& state) {
    return static_cast<int>(
        SendMessageW(state.list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// The pointer goes into state.records and dies when a new search clears that vector or a result
// replaces it, so it must not be held across anything that dispatches messages. Null when no row
// is selected or the row has no record.
const EvidenceRecord* selectedRecord(const QueryState& state) {
    const int row = selectedRow(state);
    if (row < 0 || static_cast<std::size_t>(row) >= state.records.size()) {
        return nullptr;
    }
    return &state.records[static_cast<std::size_t>(row)];
}

void updateRowButtons(QueryState& state) {
    const BOOL selected = selectedRow(state) >= 0 ? TRUE : FALSE;
    EnableWindow(state.openFile, selected);
    EnableWindow(state.saveAs, selected);
    EnableWindow(state.showInFolder, selected);
}

// Destroys every result still queued for the window.
void dropQueuedResults(HWND window) {
    MSG message;
    // Each of these messages owns a heap object through lParam, which would leak if the message
    // were only removed.
    while (PeekMessageW(&message, window, WM_QUERY_RESULT, WM_QUERY_RESULT, PM_REMOVE)) {
        delete reinterpret_cast<EvidenceQueryResult*>(message.lParam);
    }
}

void stopSearch(QueryState& state) {
    // The order matters: were the queue emptied first, the search could still post a result
    // afterwards. The runner must exist, so this cannot be called before WM_CREATE has made it.
    state.runner->stop();
    // The search is over: what it posted before belongs to it.
    dropQueuedResults(state.window);
}

// A rejected query returns before anything is touched, so a running search and the rows on show
// stay. Otherwise the old search is stopped, records and rows are emptied together, and the search
// button stays disabled until showResult() enables it. The all-history button is not disabled, so
// a new search can replace a running one.
void startEvidenceSearch(QueryState& state, bool allHistory) {
    const std::optional<std::string> query = front::searchableQuery(windowText(state.edit));
    if (!query) {
        messageBox(state.window, MessageIcon::Warning, front::kQueryTitle,
                   front::kInvalidQueryText);
        return;
    }
    stopSearch(state);
    state.records.clear();
    SendMessageW(state.list, LVM_DELETEALLITEMS, 0, 0);
    updateRowButtons(state);
    EnableWindow(state.search, FALSE);
    setWindowText(state.status, front::searchingStatusText(*query, allHistory));
    state.runner->start({state.dataDirectory, *query, allHistory});
}

// Column 0 inserts the row and the other columns fill an existing one, so column 0 must come first
// for each row, and rows are added in ascending order. Row 2, for example, is inserted at index 2
// and then gets sub-items 1 to 3.
void setCell(HWND list, int row, int column, const std::string& text) {
    std::wstring value = wide(text);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = column;
    item.pszText = value.data();
    if (column == 0) {
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    } else {
        SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&item));
    }
}

// Takes over the result that came with the message; its records are moved into the state and the
// rest is freed on return.
void showResult(QueryState& state, std::unique_ptr<EvidenceQueryResult> result) {
    state.records = std::move(result->records);
    EnableWindow(state.search, TRUE);
    setWindowText(state.status, front::resultStatusText(state.records.size(), result->query));
    SendMessageW(state.list, LVM_DELETEALLITEMS, 0, 0);
    for (std::size_t i = 0; i < state.records.size(); ++i) {
        const EvidenceRecord& record = state.records[i];
        const int row = static_cast<int>(i);
        setCell(state.list, row, 0, record.trackingNumber);
        setCell(state.list, row, 1, record.timeText);
        setCell(state.list, row, 2, front::evidenceSizeText(record.size));
        setCell(state.list, row, 3, record.durationText);
    }
    if (!state.records.empty()) {
        LVITEMW item{};
        // stateMask names the bits to change and state gives their new values, so row 0 becomes
        // both selected and focused.
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(state.list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&item));
        SendMessageW(state.list, LVM_ENSUREVISIBLE, 0, FALSE);
    }
    // Covers the empty result too, where no row gets selected and the three buttons must be
    // disabled.
    updateRowButtons(state);
}

// Reached from two buttons and from a double click. A double click on the empty part of the list
// can arrive without a selection and then gets the message.
void openSelectedEvidence(QueryState& state, bool showInFolder) {
    const EvidenceRecord* record = selectedRecord(state);
    if (record == nullptr) {
        messageBox(state.window, MessageIcon::Information, front::kQueryTitle,
                   front::kNoSelectionText);
        return;
    }
    const std::wstring path = std::filesystem::path(record->path).wstring();
    INT_PTR result = 0;
    if (showInFolder) {
        // For D:\clips\a 1.mp4 this gives /select,"D:\clips\a 1.mp4"; the quotes keep a path with
        // spaces in one piece.
        const std::wstring parameters = L"/select,\"" + path + L"\"";
        result = reinterpret_cast<INT_PTR>(ShellExecuteW(
            state.window, L"open", L"explorer.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL));
    } else {
        const std::wstring folder = std::filesystem::path(record->path).parent_path().wstring();
        result = reinterpret_cast<INT_PTR>(ShellExecuteW(state.window, L"open", path.c_str(),
                                                         nullptr, folder.c_str(), SW_SHOWNORMAL));
    }
    // ShellExecuteW reports success with a value above 32; anything up to 32 is an error.
    if (result <= 32) {
        messageBox(state.window, MessageIcon::Error, front::kQueryTitle,
                   front::kCannotOpenEvidenceText);
    }
}

void saveSelectedEvidenceAs(QueryState& state) {
    const EvidenceRecord* selected = selectedRecord(state);
    if (selected == nullptr) {
        messageBox(state.window, MessageIcon::Information, front::kSaveTitle,
                   front::kNoSelectionText);
        return;
    }
    // A copy: a result arriving while the dialog is open must not pull the record away.
    const EvidenceRecord record = *selected;
    const std::filesystem::path source(record.path);
    // Creating the dialog needs COM initialised on this thread; otherwise CoCreateInstance fails
    // and the message below appears. Once it is made, every way out must release it.
    IFileSaveDialog* dialog = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog)))) {
        messageBox(state.window, MessageIcon::Error, front::kSaveTitle, "无法打开另存为窗口。");
        return;
    }
    // The present options are read first and only added to, so the dialog's defaults stay.
    // FOS_FORCEFILESYSTEM restricts the choice to file system items, whose path is asked for
    // below.
    FILEOPENDIALOGOPTIONS options = 0;
    if (SUCCEEDED(dialog->GetOptions(&options))) {
        dialog->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    }
    dialog->SetFileName(source.filename().wstring().c_str());
    // SetDefaultExtension wants the extension without its dot: for clip.mp4, extension() gives
    // .mp4 and mp4 is passed on. For a file without an extension none is set.
    std::wstring extension = source.extension().wstring();
    if (!extension.empty() && extension.front() == L'.') {
        extension.erase(0, 1);
    }
    if (!extension.empty()) {
        dialog->SetDefaultExtension(extension.c_str());
    }
    const HRESULT shown = dialog->Show(state.window);
    // Cancelling ends quietly. It is tested before the general failure check, because its code is
    // a failure HRESULT as well and would bring up the error message.
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        dialog->Release();
        return;
    }
    std::wstring destination;
    if (FAILED(shown)) {
        dialog->Release();
        messageBox(state.window, MessageIcon::Error, front::kSaveTitle, "无法选择保存位置。");
        return;
    }
    IShellItem* item = nullptr;
    if (SUCCEEDED(dialog->GetResult(&item))) {
        PWSTR path = nullptr;
        // The shell allocates the path, so it is copied into destination and then released with
        // CoTaskMemFree.
        if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
            destination = path;
            CoTaskMemFree(path);
        }
        item->Release();
    }
    dialog->Release();
    if (destination.empty()) {
        messageBox(state.window, MessageIcon::Error, front::kSaveTitle,
                   front::kUnreadableSaveLocationText);
        return;
    }
    setWindowText(state.status, front::kCopyingText);
    UpdateWindow(state.window);
    std::string errorText;
    // The copy runs on the UI thread: the status text is set before it, and the thread handles no
    // messages until it returns.
    if (copyEvidenceFile(source, std::filesystem::path(destination), errorText)) {
        setWindowText(state.status, front::kCopiedStatusText);
        messageBox(state.window, MessageIcon::Information, front::kCopiedTitle,
                   std::string(front::kCopiedTextPrefix) + utf8(destination));
    } else {
        setWindowText(state.status, front::kCopyFailedStatusText);
        messageBox(state.window, MessageIcon::Error, front::kCopyFailedTitle, errorText);
    }
}

void createControls(QueryState& state) {
    HFONT font = dialogFont();
    HWND w = state.window;
    // The controls start with an empty rectangle; the layOut() that follows in WM_CREATE gives
    // them their places and also replaces the column widths computed below for a width of 0.
    const front::PixelRect none{};
    state.prompt = createControl(w, L"Static", front::kQueryPrompt, 0, 0, none, font);
    state.edit = createControl(w, L"Edit", "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL,
                               front::kQueryEditId, none, font);
    state.search = createControl(w, L"Button", front::kSearchButtonText,
                                 BS_DEFPUSHBUTTON | WS_TABSTOP, front::kSearchId, none, font);
    state.status = createControl(w, L"Static", front::kQueryOpeningStatus, 0, 0, none, font);
    // No sort style is set, so the rows keep their insertion order, on which the match between row
    // and record rests.
    state.list =
        createControl(w, WC_LISTVIEWW, "",
                      LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP,
                      front::kResultListId, none, font);
    SendMessageW(state.list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    const std::array<int, 4> widths = front::queryColumnWidths(0);
    for (std::size_t i = 0; i < front::kQueryColumnTitles.size(); ++i) {
        std::wstring title = wide(front::kQueryColumnTitles[i]);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = title.data();
        column.cx = widths[i];
        column.iSubItem = static_cast<int>(i);
        SendMessageW(state.list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
    state.openFile = createControl(w, L"Button", front::kOpenFileText, WS_TABSTOP,
                                   front::kOpenFileId, none, font);
    state.saveAs =
        createControl(w, L"Button", front::kSaveAsText, WS_TABSTOP, front::kSaveAsId, none, font);
    state.showInFolder = createControl(w, L"Button", front::kShowInFolderText, WS_TABSTOP,
                                       front::kShowInFolderId, none, font);
    state.allHistory = createControl(w, L"Button", front::kAllHistoryText, WS_TABSTOP,
                                     front::kAllHistoryId, none, font);
    state.openDirectory = createControl(w, L"Button", front::kOpenDataDirectoryText, WS_TABSTOP,
                                        front::kOpenDataDirectoryId, none, font);
    // The path loses its middle when too long, so both its start and the folder stay readable.
    state.directoryLine =
        createControl(w, L"Static", std::string(front::kDirectoryPrefix) + state.dataDirectory,
                      SS_PATHELLIPSIS, 0, none, font);
}

LRESULT CALLBACK queryProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* state = windowState(window, message, lParam, &QueryState::window);
    if (state == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
        case WM_CREATE:
            // The order counts: layOut() moves the controls just made, and the runner must exist
            // before startEvidenceSearch(), which first stops any earlier search through it.
            createControls(*state);
            layOut(*state);
            updateRowButtons(*state);
            // The handler runs on the search thread: posting is all it may do with the window.
            state->runner = std::make_unique<EvidenceSearchRunner>(
                [window](std::unique_ptr<EvidenceQueryResult> result) {
                    // Ownership goes with the message as a raw pointer: WM_QUERY_RESULT wraps it
                    // in a unique_ptr again, or dropQueuedResults() deletes it. When posting
                    // fails, as for a window that is gone, it is deleted here.
                    EvidenceQueryResult* raw = result.release();
                    if (!PostMessageW(window, WM_QUERY_RESULT, 0, reinterpret_cast<LPARAM>(raw))) {
                        delete raw;
                    }
                });
            SetFocus(state->edit);
            startEvidenceSearch(*state, false);
            return 0;
        case WM_SIZE:
            layOut(*state);
            return 0;
        case WM_QUERY_RESULT:
            showResult(*state, std::unique_ptr<EvidenceQueryResult>(
                                   reinterpret_cast<EvidenceQueryResult*>(lParam)));
            return 0;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->hwndFrom == state->list) {
                if (header->code == LVN_ITEMCHANGED) {
                    updateRowButtons(*state);
                } else if (header->code == NM_DBLCLK) {
                    openSelectedEvidence(*state, false);
                }
            }
            break;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                // The dialog-key handling of the modal loop turns Enter into IDOK and Escape into
                // IDCANCEL, so both have a case beside the buttons' own ids.
                case front::kSearchId:
                case IDOK:
                    startEvidenceSearch(*state, false);
                    return 0;
                case front::kAllHistoryId:
                    // Cleared first, because startEvidenceSearch() reads its query from the edit.
                    SetWindowTextW(state->edit, L"");
                    startEvidenceSearch(*state, true);
                    return 0;
                case front::kOpenFileId:
                    openSelectedEvidence(*state, false);
                    return 0;
                case front::kShowInFolderId:
                    openSelectedEvidence(*state, true);
                    return 0;
                case front::kSaveAsId:
                    saveSelectedEvidenceAs(*state);
                    return 0;
                case front::kOpenDataDirectoryId:
                    openDataDirectory(window, state->dataDirectory);
                    return 0;
                case IDCANCEL:
                    DestroyWindow(window);
                    return 0;
                default:
                    break;
            }
            break;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            // There is no runner yet when the window is destroyed before WM_CREATE has made one.
            // The handle is still valid at this point, so the results queued for it can be taken
            // out.
            if (state->runner) {
                stopSearch(*state);
            }
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void runQueryWindow(HWND owner, HINSTANCE instance, std::string dataDirectory) {
    const std::wstring className = wide(front::kQueryWindowClass);
    if (!registerWindowClass(secondaryClass(instance, className.c_str(), queryProcedure))) {
        return;
    }
    // Lives on this stack frame while the window's user data points at it, which works because
    // runModalLoop() returns only after the window has been destroyed.
    QueryState state;
    state.dataDirectory = std::move(dataDirectory);
    HWND window =
        createSecondaryWindow(owner, instance, className.c_str(), front::kQueryTitle,
                              front::kQueryWidth, front::kQueryHeight, WS_THICKFRAME, &state);
    if (window == nullptr) {
        return;
    }
    runModalLoop(window, owner);
    // The window is gone: results queued after it was destroyed go with the thread's queue.
    state.runner.reset();
}

}  // namespace lumenfold::win32
