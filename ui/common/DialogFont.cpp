#include "ui/common/DialogFont.h"

#include <QStringList>
#include <QWidget>

namespace lumenfold::ui {

const QFont& dialogFont() {
    // Never destroyed: a QFont that outlives the application object may touch the gone font
    // database on its way out.
    static const QFont* const font = [] {
        auto* made = new QFont;
        made->setFamilies(
            {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC")});
        made->setPixelSize(kDialogFontPixelSize);
        made->setWeight(QFont::Normal);
        made->setStyleStrategy(QFont::PreferAntialias);
        return made;
    }();
    return *font;
}

void useDialogFont(QWidget& window) {
    window.setFont(dialogFont());
    // Controls that were given a font of their own keep it otherwise.
    for (QWidget* child : window.findChildren<QWidget*>()) {
        if (!child->isWindow()) {
            child->setFont(dialogFont());
        }
    }
}

}  // namespace lumenfold::ui
