/*
 * Runs two modal windows, one for editing the application settings and one for trying out a scan
 * gun, and opens the data directory in the shell. Each window's state is a local of the function
 * that runs it; the window procedure reaches it through a pointer handed over at creation, so the
 * state must outlive the window. For the settings, data goes from AppSettings into a SettingsForm,
 * into the controls, and back the same way when the user saves. A timer meanwhile steps a disk
 * usage probe on whatever directory the edit holds. The edited settings reach the caller after a
 * successful save and not otherwise.
 */
#include "win32/SettingsWindow.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "evidence/DiskUsage.h"
#include "evidence/EvidenceFiles.h"
#include "evidence/StoreLayout.h"
#include "front/ControlIds.h"
#include "front/QueryTexts.h"
#include "front/ScanGunTest.h"
#include "front/SettingsForm.h"
#include "settings/DataDirectoryChoice.h"
#include "win32/Gui.h"
#include "win32/WideText.h"

namespace lumenfold::win32 {

namespace {

using K = front::SettingsControlKind;

// The state of one open settings window; the window's user data points at it.
struct SettingsState {
    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    // The working copy: save writes the form into it, and runSettingsWindow moves it out to the
    // caller if saved is set.
    AppSettings settings;
    // The order matters: the camera combo box is filled in this order, so a combo index is also an
    // index into this vector.
    std::vector<CameraInfo> cameras;
    SettingsPlace place;
    EventSounds* sounds = nullptr;
    // Set once saveSettings has succeeded. Cancel, Escape and closing the window leave it false,
    // which turns the result into nullopt.
    bool saved = false;
    // Controls by id, filled by buildControls. Those with id 0 are not entered.
    std::map<int, HWND> controls;
    HWND diskBar = nullptr;
    HWND diskPercent = nullptr;
    // Null until WM_CREATE has built the controls, so runSettingsWindow tests it before joining.
    std::unique_ptr<DiskUsageProbe> probe;
};

// Looks up with find, so an id that was never built gives null and leaves the map unchanged.
HWND control(const SettingsState& state, int id) {
    const auto found = state.controls.find(id);
    return found != state.controls.end() ? found->second : nullptr;
}

bool checked(const SettingsState& state, int id) {
    return SendMessageW(control(state, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void check(const SettingsState& state, int id, bool on) {
    SendMessageW(control(state, id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

// Gives CB_ERR, which is -1, when nothing is selected, as in the camera list when there are no
// cameras. That -1 goes into the form as it is.
int comboIndex(const SettingsState& state, int id) {
    return static_cast<int>(SendMessageW(control(state, id), CB_GETCURSEL, 0, 0));
}

void addComboItem(HWND combo, std::string_view text) {
    const std::wstring item = wide(text);
    // The combo box keeps its own copy of the string, so the local wide text may go away. Without
    // CBS_SORT the item is appended, which keeps list positions equal to the order of the calls.
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
}

template <std::size_t N>
void addComboItems(HWND combo, const std::array<const char*, N>& items) {
    for (const char* item : items) {
        addComboItem(combo, item);
    }
}

// Reads the edit as it stands now, not the stored setting, so the disk indicator and the open
// action follow a directory that has been typed or picked but not saved.
std::string trimmedDirectory(const SettingsState& state) {
    return std::string(trimWideSpace(windowText(control(state, front::kDataDirectoryEditId))));
}

// The disk indicator: shows the finished probe and starts the next one when due.
void diskProbeStep(SettingsState& state) {
    // Two levels of optional: the outer one is empty when there is nothing new to show, the inner
    // one when a probe finished without a percentage. With 73 the bar moves to 73; with an empty
    // inner value the bar drops to 0, while the label gets the optional itself and can tell
    // unknown from a real 0.
    const std::optional<std::optional<int>> shown = state.probe->step(trimmedDirectory(state));
    if (shown) {
        SendMessageW(state.diskBar, PBM_SETPOS, static_cast<WPARAM>(shown->value_or(0)), 0);
        setWindowText(state.diskPercent, front::diskPercentText(*shown));
    }
}

void openFromIndicator(SettingsState& state) {
    openDataDirectory(state.window, trimmedDirectory(state));
}

// The progress bar and the percentage label open the data directory on a left click and on
// the release of Enter or Space, and show the hand cursor.
LRESULT CALLBACK indicatorProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                    UINT_PTR /*id*/, DWORD_PTR data) {
    // The reference data given to SetWindowSubclass in buildControls, the same state object the
    // parent window uses.
    auto* state = reinterpret_cast<SettingsState*>(data);
    switch (message) {
        case WM_SETCURSOR:
            SetCursor(LoadCursorW(nullptr, IDC_HAND));
            // TRUE ends the cursor handling here; passing the message on would let the default
            // handling put another cursor back.
            return TRUE;
        case WM_LBUTTONUP:
            openFromIndicator(*state);
            return 0;
        case WM_GETDLGCODE:
            // IsDialogMessage asks with this message whether the control wants a key, with the key
            // in wParam. Claiming Enter and Space lets them arrive here instead of being used for
            // dialog navigation; other keys, such as Tab, keep their usual meaning.
            if (wParam == VK_RETURN || wParam == VK_SPACE) {
                return DLGC_WANTALLKEYS;
            }
            break;
        case WM_KEYDOWN:
            if (wParam == VK_RETURN || wParam == VK_SPACE) {
                // The press is swallowed and the release acts. A held key repeats WM_KEYDOWN but
                // sends one WM_KEYUP, so the directory opens once.
                return 0;
            }
            break;
        case WM_KEYUP:
            if (wParam == VK_RETURN || wParam == VK_SPACE) {
                openFromIndicator(*state);
                return 0;
            }
            break;
        default:
            break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// Creates the controls in table order, which is also the order Tab walks through them. Needs
// state.window to be set, and must run before showInitialValues, which finds controls by id and
// selects combo items that have to exist by then.
void buildControls(SettingsState& state) {
    HFONT font = dialogFont();
    for (const front::SettingsControl& entry : front::kSettingsControls) {
        // The starting values already describe a plain label, so Label changes nothing, and
        // InfoBox and DiskPercent change the style alone.
        const wchar_t* className = L"Static";
        DWORD style = 0;
        DWORD extended = 0;
        switch (entry.kind) {
            case K::Label:
                break;
            case K::InfoBox:
                style = WS_BORDER | SS_CENTER | SS_CENTERIMAGE;
                break;
            case K::CheckBox:
                className = L"Button";
                style = BS_AUTOCHECKBOX | WS_TABSTOP;
                break;
            case K::Edit:
                className = L"Edit";
                style = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
                break;
            case K::NumberEdit:
                className = L"Edit";
                // ES_NUMBER filters typing, but pasted text can still contain other characters.
                // The form therefore carries these fields as text, not as numbers.
                style = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_NUMBER;
                break;
            case K::Button:
                className = L"Button";
                style = BS_PUSHBUTTON | WS_TABSTOP;
                break;
            case K::DefaultButton:
                className = L"Button";
                style = BS_DEFPUSHBUTTON | WS_TABSTOP;
                break;
            case K::ComboBox:
                className = L"ComboBox";
                style = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
                break;
            case K::DiskBar:
                className = PROGRESS_CLASSW;
                style = PBS_SMOOTH | WS_TABSTOP;
                break;
            case K::DiskPercent:
                // Without SS_NOTIFY a static control lets mouse input through to its parent, and
                // indicatorProcedure would get no clicks for the label.
                style = SS_CENTER | SS_NOTIFY | WS_TABSTOP;
                break;
        }
        HWND made = createControl(state.window, className, entry.text, style, entry.id, entry.rect,
                                  font, extended);
        // Id 0 marks a control nobody looks up later; entering such controls would make them
        // overwrite one another under a single key.
        if (entry.id != 0) {
            state.controls[entry.id] = made;
        }
        if (entry.kind == K::DiskBar) {
            state.diskBar = made;
            // With a range of 0 to 100, a percentage can be sent as the bar position without
            // scaling.
            SendMessageW(made, PBM_SETRANGE32, 0, 100);
        } else if (entry.kind == K::DiskPercent) {
            state.diskPercent = made;
        }
    }
    // Runs after the table loop because both handles must be known. The two controls share one
    // procedure and one state pointer.
    for (HWND indicator : {state.diskBar, state.diskPercent}) {
        SetWindowSubclass(indicator, indicatorProcedure, 1, reinterpret_cast<DWORD_PTR>(&state));
    }
    // The form stores list positions, so the order of these item tables is part of what a
    // selection means; reordering one changes the choice a given index stands for.
    addComboItems(control(state, front::kScanModeId), front::kScanModeItems);
    addComboItems(control(state, front::kIdleCameraId), front::kIdleCameraItems);
    addComboItems(control(state, front::kWatermarkColorId), front::kWatermarkColorItems);
    HWND cameras = control(state, front::kCameraId);
    for (const CameraInfo& camera : state.cameras) {
        addComboItem(cameras, camera.name);
    }
}

// Counterpart of readForm. A setting added to one must be added to the other, or its control
// either starts without the current value or is ignored on saving.
void showInitialValues(SettingsState& state) {
    const front::SettingsForm form = front::settingsFormFrom(state.settings, state.cameras);
    setWindowText(control(state, front::kDataDirectoryEditId), form.dataDirectory);
    check(state, front::kHighQualityOutputId, form.highQualityOutput);
    check(state, front::kDeleteOldWhenLowSpaceId, form.deleteOldWhenLowSpace);
    check(state, front::kZoomLabelOnScanId, form.zoomLabelOnScan);
    check(state, front::kMirrorPreviewId, form.mirrorPreview);
    check(state, front::kImproveScanAccuracyId, form.improveScanAccuracy);
    check(state, front::kTrackingWatermarkId, form.trackingWatermark);
    check(state, front::kFlipVerticalId, form.flipVertical);
    check(state, front::kAutoStartCameraId, form.autoStartCamera);
    check(state, front::kStopOnSpaceId, form.stopOnSpace);
    check(state, front::kRecordAudioId, form.recordAudio);
    SendMessageW(control(state, front::kScanModeId), CB_SETCURSEL, form.scanMode, 0);
    SendMessageW(control(state, front::kWatermarkColorId), CB_SETCURSEL, form.watermarkColor, 0);
    SendMessageW(control(state, front::kIdleCameraId), CB_SETCURSEL, form.idleCamera, 0);
    setWindowText(control(state, front::kMaxRecordingSecondsId), form.maxRecordingSeconds);
    setWindowText(control(state, front::kDuplicateScanSecondsId), form.duplicateScanSeconds);
    setWindowText(control(state, front::kRetentionDaysId), form.retentionDays);
    HWND cameras = control(state, front::kCameraId);
    // CB_SETCURSEL treats -1, and an index past the end, as no selection, so the combo box simply
    // stays blank in those cases.
    SendMessageW(cameras, CB_SETCURSEL, static_cast<WPARAM>(form.camera), 0);
    // With no cameras there is nothing to choose, so the list is greyed out. readForm still reads
    // it and gets -1.
    EnableWindow(cameras, state.cameras.empty() ? FALSE : TRUE);
}

// Collects raw control contents without judging them: the directory is untrimmed here, numbers are
// still text and choices are list indexes. Checking and conversion are left to applySettingsForm.
front::SettingsForm readForm(const SettingsState& state) {
    front::SettingsForm form;
    form.dataDirectory = windowText(control(state, front::kDataDirectoryEditId));
    form.highQualityOutput = checked(state, front::kHighQualityOutputId);
    form.deleteOldWhenLowSpace = checked(state, front::kDeleteOldWhenLowSpaceId);
    form.zoomLabelOnScan = checked(state, front::kZoomLabelOnScanId);
    form.mirrorPreview = checked(state, front::kMirrorPreviewId);
    form.improveScanAccuracy = checked(state, front::kImproveScanAccuracyId);
    form.trackingWatermark = checked(state, front::kTrackingWatermarkId);
    form.flipVertical = checked(state, front::kFlipVerticalId);
    form.autoStartCamera = checked(state, front::kAutoStartCameraId);
    form.stopOnSpace = checked(state, front::kStopOnSpaceId);
    form.recordAudio = checked(state, front::kRecordAudioId);
    form.scanMode = comboIndex(state, front::kScanModeId);
    form.watermarkColor = comboIndex(state, front::kWatermarkColorId);
    form.idleCamera = comboIndex(state, front::kIdleCameraId);
    form.camera = comboIndex(state, front::kCameraId);
    form.maxRecordingSeconds = windowText(control(state, front::kMaxRecordingSecondsId));
    form.duplicateScanSeconds = windowText(control(state, front::kDuplicateScanSecondsId));
    form.retentionDays = windowText(control(state, front::kRetentionDaysId));
    return form;
}

// Closes the window only when the form is accepted and the settings are written. After either
// failure the message is shown and the window stays open with the user's entries, so they can be
// corrected and saved again.
void save(SettingsState& state) {
    // A returned string is the warning to show; an empty optional means the form was accepted and
    // state.settings now holds its values.
    if (const std::optional<std::string> warning = front::applySettingsForm(
            readForm(state), state.cameras, isVolumeRoot, state.settings)) {
        messageBox(state.window, front::MessageIcon::Warning, front::kSettingsTitle, *warning);
        return;
    }
    std::string errorText;
    // At this point state.settings already holds the new values. If writing fails and the user
    // then cancels, saved is still false, so the caller never receives them.
    if (!saveSettings(state.settings, errorText, state.place)) {
        messageBox(state.window, front::MessageIcon::Error, "保存设置失败", errorText);
        return;
    }
    state.saved = true;
    DestroyWindow(state.window);
}

// The folder picker; a cancel or any failure changes nothing and shows nothing.
void chooseDirectory(SettingsState& state) {
    IFileOpenDialog* dialog = nullptr;
    // Needs COM to be initialised on this thread; if it is not, creation fails and the button does
    // nothing.
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog)))) {
        return;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    if (SUCCEEDED(dialog->GetOptions(&options))) {
        // The flags are added to the dialog's existing options. FOS_FORCEFILESYSTEM limits the
        // choice to items with a file system path, which the SIGDN_FILESYSPATH request below
        // depends on.
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    }
    // Show also returns a failure code when the user cancels, so that case skips straight to the
    // release.
    if (SUCCEEDED(dialog->Show(state.window))) {
        IShellItem* item = nullptr;
        if (SUCCEEDED(dialog->GetResult(&item))) {
            PWSTR path = nullptr;
            if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                // Changes the edit alone. The setting follows on save, and the disk indicator
                // picks up the new directory at a later timer step.
                SetWindowTextW(control(state, front::kDataDirectoryEditId), path);
                // The shell allocated this string and the caller owns it; the edit has taken its
                // own copy of the text.
                CoTaskMemFree(path);
            }
            item->Release();
        }
    }
    dialog->Release();
}

LRESULT CALLBACK settingsProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* state = windowState(window, message, lParam, &SettingsState::window);
    // Windows sends some messages, such as WM_GETMINMAXINFO, before the creation parameter
    // arrives, so there may be no state yet.
    if (state == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
        case WM_CREATE:
            // The order is fixed: the controls must exist before they are filled, and the first
            // probe step reads the directory from the filled edit and uses the probe, so both come
            // before it. Calling that step directly starts the indicator without waiting for the
            // first timer tick.
            buildControls(*state);
            showInitialValues(*state);
            state->probe = std::make_unique<DiskUsageProbe>(
                [](const std::string& directory) { return diskUsedPercent(directory); },
                steadyMilliseconds);
            diskProbeStep(*state);
            SetTimer(window, front::kDiskProbeTimerId, front::kDiskProbeMilliseconds, nullptr);
            return 0;
        case WM_TIMER:
            if (wParam == front::kDiskProbeTimerId) {
                diskProbeStep(*state);
                return 0;
            }
            break;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case front::kChooseDirectoryId:
                    chooseDirectory(*state);
                    return 0;
                case front::kScanGunTestId:
                    // Nothing of the test's outcome is kept.
                    runScanGunTest(window, state->instance, state->sounds);
                    return 0;
                case front::kSaveId:
                // IDOK and IDCANCEL are the commands that dialog key handling produces for Enter
                // and Escape, so the keys act like the Save and Cancel buttons.
                case IDOK:
                    save(*state);
                    return 0;
                case front::kCancelId:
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
            KillTimer(window, front::kDiskProbeTimerId);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The scan-gun test's state; the window's user data points at it.
struct ScanGunTestState {
    HWND window = nullptr;
    HWND edit = nullptr;
    HWND status = nullptr;
    EventSounds* sounds = nullptr;
};

// Without an EventSounds object the system sounds stand in: the default beep for Scan and the
// warning sound for any other event.
void beep(EventSounds* sounds, EventSound sound) {
    if (sounds != nullptr) {
        sounds->play(sound);
    } else {
        MessageBeep(sound == EventSound::Scan ? MB_OK : MB_ICONWARNING);
    }
}

// Reached from scanGunEnter, before the Enter key gets to the edit. The status text and the sound
// are given for good and bad codes alike; the edit is touched on success only.
void runScanGunCheck(ScanGunTestState& state) {
    const front::ScanGunCheck result = front::checkScanGunCode(windowText(state.edit));
    setWindowText(state.status, result.statusText);
    beep(state.sounds, result.sound);
    if (result.success) {
        // The next scan replaces this one.
        SetFocus(state.edit);
        // The range 0 to -1 selects the whole text, so the first character typed next replaces it.
        SendMessageW(state.edit, EM_SETSEL, 0, -1);
    }
}

LRESULT CALLBACK scanGunTestProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* state = windowState(window, message, lParam, &ScanGunTestState::window);
    if (state == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
        case WM_CREATE: {
            HFONT font = dialogFont();
            createControl(window, L"Static", front::kScanGunTestPrompt, 0, 0,
                          front::kScanGunPromptRect, font);
            // This handle and the status handle are kept for later use; the prompt and the buttons
            // need none, since the buttons report by id through WM_COMMAND.
            state->edit =
                createControl(window, L"Edit", "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL,
                              front::kScanGunEditId, front::kScanGunEditRect, font);
            state->status = createControl(window, L"Static", front::kScanGunWaitingText, 0, 0,
                                          front::kScanGunStatusRect, font);
            createControl(window, L"Button", front::kScanGunClearText, BS_PUSHBUTTON | WS_TABSTOP,
                          front::kScanGunClearId, front::kScanGunClearRect, font);
            createControl(window, L"Button", front::kScanGunCloseText,
                          BS_DEFPUSHBUTTON | WS_TABSTOP, front::kScanGunCloseId,
                          front::kScanGunCloseRect, font);
            return 0;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case front::kScanGunClearId:
                    SetWindowTextW(state->edit, L"");
                    setWindowText(state->status, front::kScanGunWaitingText);
                    // Clicking Clear moved the focus to the button. A scan gun types into whatever
                    // has the focus, so it must go back to the edit.
                    SetFocus(state->edit);
                    return 0;
                case front::kScanGunCloseId:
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
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The scan gun's Enter in the test edit runs the check and goes nowhere else.
bool scanGunEnter(const MSG& message, void* context) {
    auto* state = static_cast<ScanGunTestState*>(context);
    // Comparing the window handle limits this to the edit; Enter pressed on one of the buttons
    // returns false and takes its normal path.
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN &&
        message.hwnd == state->edit) {
        runScanGunCheck(*state);
        return true;
    }
    return false;
}

}  // namespace

// Blocks until the window is closed. The nullopt result covers a cancel as well as a failure to
// register the class or create the window, so the caller cannot tell these apart.
std::optional<AppSettings> runSettingsWindow(HWND owner, HINSTANCE instance, AppSettings settings,
                                             std::vector<CameraInfo> cameras,
                                             const SettingsPlace& place, EventSounds* sounds) {
    const std::wstring className = wide(front::kSettingsWindowClass);
    if (!registerWindowClass(secondaryClass(instance, className.c_str(), settingsProcedure))) {
        return std::nullopt;
    }
    // The window, its two subclassed controls and the timer handling all use this local by
    // address, which holds because the function stays in the modal loop until the window is gone.
    SettingsState state;
    state.instance = instance;
    state.settings = std::move(settings);
    state.cameras = std::move(cameras);
    state.place = place;
    state.sounds = sounds;
    // WM_CREATE is handled inside this call, so the settings and cameras must already be in the
    // state; once it returns, the controls exist and can take the focus.
    HWND window = createSecondaryWindow(owner, instance, className.c_str(), front::kSettingsTitle,
                                        front::kSettingsWidth, front::kSettingsHeight, 0, &state);
    if (window == nullptr) {
        return std::nullopt;
    }
    SetFocus(control(state, front::kDataDirectoryEditId));
    runModalLoop(window, owner);
    // The window is gone; a probe still running is joined.
    if (state.probe) {
        state.probe->join();
    }
    if (!state.saved) {
        return std::nullopt;
    }
    // The explicit move is needed because a member of a local is not moved implicitly on return;
    // without it the settings would be copied.
    return std::move(state.settings);
}

// Runs its own modal loop, and when started from the settings window that loop is nested inside
// the settings window's, with that window as owner. A null sounds is allowed and makes beep fall
// back to system sounds.
void runScanGunTest(HWND owner, HINSTANCE instance, EventSounds* sounds) {
    const std::wstring className = wide(front::kScanGunTestWindowClass);
    if (!registerWindowClass(secondaryClass(instance, className.c_str(), scanGunTestProcedure))) {
        return;
    }
    ScanGunTestState state;
    state.sounds = sounds;
    HWND window =
        createSecondaryWindow(owner, instance, className.c_str(), front::kScanGunTestTitle,
                              front::kScanGunTestWidth, front::kScanGunTestHeight, 0, &state);
    if (window == nullptr) {
        return;
    }
    SetFocus(state.edit);
    // scanGunEnter is given to the loop as a message filter, with the state as its context.
    runModalLoop(window, owner, scanGunEnter, &state);
}

// Makes sure the directory exists before opening it, so a click on the indicator can create a
// folder that was typed in the edit but never saved as a setting.
void openDataDirectory(HWND owner, const std::string& directory) {
    std::string errorText;
    if (!ensureDataDirectory(directory, errorText)) {
        messageBox(owner, front::MessageIcon::Warning, front::kDataDirectoryUnavailableTitle,
                   errorText);
        return;
    }
    // The form the store itself uses, the folder just made.
    const std::optional<std::filesystem::path> normal = normalDataDirectory(directory);
    // If no normal form can be had, the text is used as given.
    const std::wstring path = normal ? normal->wstring() : wide(directory);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(owner, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32; smaller ones are error codes, such as 2
    // for a file not found or 5 for access denied, and the code is passed on to the message text.
    if (result <= 32) {
        messageBox(owner, front::MessageIcon::Warning, front::kOpenDataDirectoryFailedTitle,
                   front::openDataDirectoryFailedText(static_cast<int>(result), utf8(path)));
    }
}

}  // namespace lumenfold::win32
