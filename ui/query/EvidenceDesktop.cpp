/*
 * Fills EvidenceDesktop with working functions, so that a window can reach the desktop through the
 * set it is given. Opening goes through the program the desktop associates with the path; saving
 * and messages go through modal dialogs that block until answered. Showing a file first asks the
 * file manager over the session bus and falls back to opening the folder. The functions keep no
 * state between calls.
 */
#include "ui/query/EvidenceDesktop.h"

#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include "ui/common/OpenDataDirectory.h"

namespace lumenfold::ui {

namespace {

// A file manager that is not running yet is started by the bus for the call; that can take
// a moment, but a hung one must not hold the window for the bus's default 25 seconds.
constexpr int kFileManagerTimeoutMs = 5000;

bool openWithDesktop(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

SaveLocation askSaveLocation(QWidget* owner, const QString& fileName, const QString& suffix) {
    QFileDialog dialog(owner, QStringLiteral("另存为"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog.setSupportedSchemes({QStringLiteral("file")});
    // A download goes to the user's downloads folder unless they pick another.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // writableLocation may be empty or name a folder that was never created; the home directory
    // takes over then.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QDir::homePath();
    }
    dialog.setDirectory(folder);
    dialog.selectFile(fileName);
    if (!suffix.isEmpty()) {
        dialog.setDefaultSuffix(suffix);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return {SaveLocation::Outcome::Cancelled, {}};
    }
    const QList<QUrl> urls = dialog.selectedUrls();
    // An accepted dialog can still yield no usable path, for example a non-local URL; that is told
    // apart from cancelling so that the caller can report it.
    if (urls.isEmpty() || !urls.front().isLocalFile() || urls.front().toLocalFile().isEmpty()) {
        return {SaveLocation::Outcome::Unreadable, {}};
    }
    return {SaveLocation::Outcome::Chosen, urls.front().toLocalFile()};
}

void showMessageBox(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                    const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, owner);
    box.exec();
}

}  // namespace

EvidenceDesktop productEvidenceDesktop() {
    EvidenceDesktop desktop;
    desktop.open = openWithDesktop;
    desktop.showInFolder = [](const QString& file) {
        return showInFileManager(QDBusConnection::sessionBus(), file, openWithDesktop);
    };
    desktop.chooseSaveLocation = askSaveLocation;
    desktop.message = showMessageBox;
    return desktop;
}

bool showInFileManager(const QDBusConnection& bus, const QString& file,
                       const std::function<bool(const QString& folder)>& openFolder) {
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // ShowItems takes a list of file URIs and a startup id, which is left empty here.
        call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
        const QDBusMessage reply = bus.call(call, QDBus::Block, kFileManagerTimeoutMs);
        // An error reply, which a timeout also produces, falls through to opening the folder.
        if (reply.type() == QDBusMessage::ReplyMessage) {
            return true;
        }
    }
    return openFolder(QFileInfo(file).absolutePath());
}

void openDataDirectory(QWidget* owner, const std::string& directory,
                       const EvidenceDesktop& desktop) {
    // Four arguments select the function from ui/common, not this three-argument one, so there is
    // no recursion.
    ui::openDataDirectory(owner, directory, desktop.open, desktop.message);
}

}  // namespace lumenfold::ui
