#pragma once
#include <cstdint>
#include <string>

// The main dialog as every front end builds it: title, font, client size and the twelve controls in
// creation order, which is also the Tab order. Texts are UTF-8; positions are pixels in the
// dialog's client area.

inline constexpr const char* kDialogTitle = "Zanthe网络测速器";
inline constexpr const char* kDialogFontFace = "微软雅黑";
inline constexpr int kDialogFontPoints = 16;
inline constexpr int kDialogFontWeight = 700;
inline constexpr int kClientWidth = 560;
inline constexpr int kClientHeight = 350;
inline constexpr int kIconResourceId = 100;

enum ControlId : int {
    ID_GROUP = 9999,  // both group boxes; nothing looks a control up by it
    ID_PORT_LABEL = 1000,
    ID_PORT_EDIT = 1001,
    ID_LISTEN = 1002,
    ID_SERVER_STOP = 1003,
    ID_SERVER_SPEED = 1004,
    ID_ADDR_LABEL = 2000,
    ID_ADDR_EDIT = 2001,
    ID_TEST = 2002,
    ID_CLIENT_STOP = 2003,
    ID_CLIENT_SPEED = 2004,
};

enum class ControlKind { GroupBox, Label, SpeedLabel, TextBox, Button };

struct ControlSpec {
    int id;
    ControlKind kind;
    const char* text;  // the initial text; the two text boxes get theirs from InitialControlText
    int x, y, width, height;
};

inline constexpr int kControlCount = 12;
extern const ControlSpec kControls[kControlCount];

// The text a control shows when the dialog is created: the table's text, the default port for the
// port box, and the default server address, ":" and the default port for the address box.
std::string InitialControlText(const ControlSpec& control, const std::string& defaultPortText);
