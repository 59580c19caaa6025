// Fuzz targets keep only error lines: warnings about hostile input are the expected case.
#pragma once

#include "log.hpp"

inline void quiet_logs() {
    static const bool once = [] {
        pdf_kiln::log::set_max_level(pdf_kiln::log::Level::Error);
        return true;
    }();
    (void)once;
}
