#pragma once

#include <QString>

// A file's or a download's size as the desktop's file managers write it: in
// decimal units (1 kB = 1000 bytes), so one file reads the same everywhere.
namespace ByteSize {

// "512 bytes", "25.2 MB", "574 MB", "1.1 GB": one decimal below 100 of the
// unit, none from 100 on; the decimal separator is always ".".
QString text(qint64 bytes);

}  // namespace ByteSize
