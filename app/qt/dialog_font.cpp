#include "app/qt/dialog_font.h"

#include <QFontDatabase>

#include "app/control_table.h"

namespace {

// The table's face under the names that font packages use for it, then the CJK faces of Debian's
// fonts-noto-cjk and of the older WenQuanYi packages, in order of preference. Simplified Chinese
// variants come first, since the captions are Simplified Chinese.
QStringList PreferredFamilies() {
    return {
        QString::fromUtf8(kDialogFontFace),    QStringLiteral("Microsoft YaHei"),
        QStringLiteral("Noto Sans CJK SC"),    QStringLiteral("Noto Sans SC"),
        QStringLiteral("Source Han Sans SC"),  QStringLiteral("WenQuanYi Zen Hei"),
        QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK TC"),
        QStringLiteral("Noto Sans CJK JP"),
    };
}

}  // namespace

QString DialogFontFamily(const QStringList& installedFamilies) {
    for (const QString& family : PreferredFamilies()) {
        if (installedFamilies.contains(family, Qt::CaseInsensitive)) {
            return family;
        }
    }
    return QString();
}

QFont DialogFont() {
    QFont font;
    const QString family = DialogFontFamily(QFontDatabase::families());
    if (!family.isEmpty()) {
        font.setFamilies({family});
    }
    font.setPointSize(kDialogFontPoints);
    font.setWeight(static_cast<QFont::Weight>(kDialogFontWeight));
    font.setItalic(false);
    return font;
}
