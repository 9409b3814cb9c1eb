#pragma once

// How a report is handed over: a beacon is the flush made when the host
// suspends. The transport posts both kinds alike.
struct SendOptions {
    bool beacon = false;

    bool operator==(const SendOptions&) const = default;
};
