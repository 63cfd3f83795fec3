#include "ui/common/OpenDataDirectory.h"

#include <optional>

#include <QFile>

#include "evidence/EvidenceFiles.h"
#include "evidence/StoreLayout.h"
#include "front/QueryTexts.h"

namespace lumenfold::ui {

namespace {

// The shell's "no program associated" result: all a failed QDesktopServices::openUrl tells
// us is that no opener could be started.
constexpr int kOpenFailedCode = 31;

QString toQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

void openDataDirectory(QWidget* owner, const std::string& directory, const OpenPath& open,
                       const ShowMessage& message) {
    std::string errorText;
    if (!ensureDataDirectory(directory, errorText)) {
        message(owner, QMessageBox::Warning, toQString(front::kDataDirectoryUnavailableTitle),
                QString::fromUtf8(errorText.data(), qsizetype(errorText.size())));
        return;
    }
    // The form the store itself uses, so "/x/a/../b" opens /x/b, the folder just made.
    const std::optional<std::filesystem::path> normal = normalDataDirectory(directory);
    const QString path = QFile::decodeName(normal->c_str());
    if (!open(path)) {
        message(owner, QMessageBox::Warning, toQString(front::kOpenDataDirectoryFailedTitle),
                toQString(front::openDataDirectoryFailedText(kOpenFailedCode, path.toStdString())));
    }
}

}  // namespace lumenfold::ui
