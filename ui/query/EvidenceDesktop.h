#pragma once

#include <functional>
#include <string>

#include <QMessageBox>
#include <QString>

class QDBusConnection;
class QWidget;

namespace lumenfold::ui {

/// Where the user wants a copy saved.
struct SaveLocation {
    enum class Outcome {
        Chosen,      ///< path names the file to write
        Cancelled,   ///< the user closed the dialog
        Unreadable,  ///< something was chosen that is not a local file path
    };
    Outcome outcome = Outcome::Cancelled;
    QString path;
};

/// The desktop operations of the query window and of "打开保存目录". The product's set
/// (productEvidenceDesktop) opens through Qt and D-Bus and asks with Qt's dialogs; tests put
/// recorders in their place. Every operation runs on the UI thread and returns when done.
struct EvidenceDesktop {
    /// Opens a file or folder with the program the desktop associates with it; false when
    /// nothing could be started.
    std::function<bool(const QString& path)> open;
    /// Shows the file's folder in the file manager with the file selected; false when neither
    /// that nor opening the folder worked.
    std::function<bool(const QString& file)> showInFolder;
    /// Asks where a copy of fileName should go; suffix is the extension added to a name typed
    /// without one (empty: none).
    std::function<SaveLocation(QWidget* owner, const QString& fileName, const QString& suffix)>
        chooseSaveLocation;
    /// Shows a message box over owner and returns when it is closed.
    std::function<void(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                       const QString& text)>
        message;
};

/// The product's desktop operations: QDesktopServices, the file manager over the session bus,
/// QFileDialog and QMessageBox.
EvidenceDesktop productEvidenceDesktop();

/// Asks the file manager on bus (org.freedesktop.FileManager1.ShowItems) to show file
/// selected; when the bus is not connected or the call fails, opens the file's folder with
/// openFolder instead. False when neither worked.
bool showInFileManager(const QDBusConnection& bus, const QString& file,
                       const std::function<bool(const QString& folder)>& openFolder);

/// "打开保存目录": makes sure the data directory exists (ensureDataDirectory) and opens it
/// through desktop; failures in message boxes over owner. Shared with the settings window.
void openDataDirectory(QWidget* owner, const std::string& directory,
                       const EvidenceDesktop& desktop);

}  // namespace lumenfold::ui
