/*
 * Pins the rows of kControls by position: first the sequence of ids, then the text each row starts
 * with when the port text is "48479". Both tests walk the same row order, so moving a row means
 * changing both lists.
 */
#include "app/control_table.h"

#include <gtest/gtest.h>

#include "app/default_port_text.h"

namespace {

TEST(ControlTable, TabOrderIsCreationOrder) {
    // ID_GROUP stands at rows 0 and 6, so an id alone does not tell a row; rows are compared by
    // index.
    const int expected[kControlCount] = {ID_GROUP,       ID_PORT_LABEL,   ID_PORT_EDIT,   ID_LISTEN,
                                         ID_SERVER_STOP, ID_SERVER_SPEED, ID_GROUP,       ID_ADDR_LABEL,
                                         ID_ADDR_EDIT,   ID_TEST,         ID_CLIENT_STOP, ID_CLIENT_SPEED};
    for (int i = 0; i < kControlCount; ++i) {
        EXPECT_EQ(kControls[i].id, expected[i]) << "row " << i;
    }
}

TEST(ControlTable, InitialTexts) {
    std::string texts[kControlCount];
    for (int i = 0; i < kControlCount; ++i) {
        texts[i] = InitialControlText(kControls[i], "48479");
    }
    EXPECT_EQ(texts[0], "服务端");
    EXPECT_EQ(texts[1], "端口:");
    EXPECT_EQ(texts[2], "48479");
    EXPECT_EQ(texts[3], "监听");
    EXPECT_EQ(texts[4], "停止");
    EXPECT_EQ(texts[5], "");
    EXPECT_EQ(texts[6], "客户端");
    EXPECT_EQ(texts[7], "IP:");
    EXPECT_EQ(texts[8], std::string(kDefaultServerAddress) + ":48479");
    EXPECT_EQ(texts[9], "测速");
    EXPECT_EQ(texts[10], "停止");
    EXPECT_EQ(texts[11], "");
}

}  // namespace
