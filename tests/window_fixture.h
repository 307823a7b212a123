#pragma once
// A window over an in-process fake port facility, made afresh for each test function: the
// state the window shares with its receiver (`ser`, `hand`, `move`) set back to a line never
// opened, the status pictures in a folder of their own and the console's lines captured. A test
// class takes it as a base and calls start() from init() and stop() from cleanup().

#include "link/protocol/hand.h"
#include "link/protocol/move.h"
#include "link/ser.h"
#include "tests/support.h"
#include "window/main.h"

#include <QtTest>

#include <memory>

struct WindowFixture {
    std::shared_ptr<FakeFacility> facility;
    std::unique_ptr<PictureDir> pictures;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<Mainwindow> window;

    void start() {
        hand.firmware_flag.clear();
        hand.general_flag.clear();
        hand.save_flag.clear();
        ::move.receive_flag.clear();
        ser.switch_mode = ReceiveMode::Motion;
        ser.rev_flag = false;
        facility = std::make_shared<FakeFacility>();
        ser.set_facility(facility);
        pictures = std::make_unique<PictureDir>();
        log = std::make_unique<LogCapture>();
        window = std::make_unique<Mainwindow>();
    }

    // The window goes first, and its receiver thread with it, before the next test's window.
    void stop() {
        window.reset();
        QTRY_COMPARE(ser.running_receivers(), 0);
        log.reset();
        pictures.reset();
    }
};
