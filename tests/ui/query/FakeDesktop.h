/*
 * Stands in for the desktop in tests. The lambdas packed into an EvidenceDesktop note their
 * arguments in vectors, in call order, and those with a result return what the test has set. A
 * test sets the answers, drives the code and then reads the vectors.
 */
#pragma once

#include <vector>

#include <QString>

#include "ui/query/EvidenceDesktop.h"

namespace lumenfold::ui {

/// Desktop operations that only record what they were asked, with scripted answers.
struct FakeDesktop {
    struct Message {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QString text;
    };
    struct SaveRequest {
        QString fileName;
        QString suffix;
    };

    std::vector<QString> opened;
    std::vector<QString> shownInFolder;
    std::vector<SaveRequest> saveRequests;
    std::vector<Message> messages;
    // Answers both open and showInFolder. It is read at each call, so a test may change it after
    // operations() has been handed out.
    bool openSucceeds = true;
    SaveLocation saveAnswer;

    /// Operations that write into this object; it must outlive their users.
    EvidenceDesktop operations() {
        EvidenceDesktop desktop;
        desktop.open = [this](const QString& path) {
            opened.push_back(path);
            return openSucceeds;
        };
        desktop.showInFolder = [this](const QString& file) {
            shownInFolder.push_back(file);
            return openSucceeds;
        };
        desktop.chooseSaveLocation = [this](QWidget*, const QString& fileName,
                                            const QString& suffix) {
            // The parent widget is not recorded, here or in message.
            saveRequests.push_back({fileName, suffix});
            return saveAnswer;
        };
        desktop.message = [this](QWidget*, QMessageBox::Icon icon, const QString& title,
                                 const QString& text) { messages.push_back({icon, title, text}); };
        return desktop;
    }
};

}  // namespace lumenfold::ui
