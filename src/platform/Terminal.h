#pragma once
#include <QString>

// Reads one line from standard input with the terminal's echo off (when it is a terminal),
// after writing the prompt on standard error. Input typed ahead is kept; the line's bytes
// are wiped from the buffer once read.
QString ReadHiddenLine(const QString& prompt);
