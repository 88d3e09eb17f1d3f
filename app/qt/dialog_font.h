#pragma once
#include <QFont>
#include <QStringList>

// The dialog's font: the table's face, points and weight. Linux desktops rarely have that face,
// so the first installed face of a short list of CJK faces stands in for it.

// The face to use out of the installed families: the table's face when installed, else the first
// installed stand-in, else an empty text (the toolkit's default face, which still gets the size
// and weight).
QString DialogFontFamily(const QStringList& installedFamilies);

// The dialog's font with the face chosen from the families that the font database lists.
QFont DialogFont();
