#include "app/cli/console_speed_label.h"

#include "app/cli/console_output.h"

void ConsoleSpeedLabel::ShowSpeedText(SpeedSide, const std::string& utf8Text) { PrintLine(utf8Text); }
