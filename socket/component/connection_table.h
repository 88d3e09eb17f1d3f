#pragma once
// A loop's connections by id. It has no lock of its own: the loop's lock guards it, since sends
// look connections up from any thread.
#include <memory>
#include <unordered_map>

#include "socket/component/connection.h"
#include "socket/tern_socket.h"

namespace tern_component {

class ConnectionTable {
public:
    // Ids given from now on are offset + k * stride (k >= 1); the default gives 1, 2, 3, ...
    void SetIdSpacing(HP_CONNID offset, HP_CONNID stride);
    // Gives the connection the next free id and keeps it; false when memory is short, and the
    // connection is then freed.
    bool Add(std::unique_ptr<Connection> connection);
    // Null when no connection has that id.
    Connection* Find(HP_CONNID id) const;
    // Takes the connection out of the table; null when it is not there.
    std::unique_ptr<Connection> Take(HP_CONNID id);
    // Any one connection, null when there is none.
    Connection* Any() const;

private:
    HP_CONNID offset_ = 0;
    HP_CONNID stride_ = 1;
    HP_CONNID lastId_ = 0;
    std::unordered_map<HP_CONNID, std::unique_ptr<Connection>> connections_;
};

}  // namespace tern_component
