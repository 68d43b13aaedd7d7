// English beside the plug-ins' Russian questions and titles. The plug-ins show them as they
// stand (Windows-1251); the terminal gets an English line beside each, the log files the
// plug-in's bytes.
#pragma once

#include <string>

namespace brakka::host {

// The English of a plug-in's text, given in UTF-8 as the desktop shows it; empty when the
// text is not one of theirs in Russian.
std::string english_of(const std::string& shown_text);

// Writes "brakka:   in English: ..." to standard error for a message box whose caption or
// text (in UTF-8) is Russian; nothing for one in English.
void show_in_english(const std::string& caption, const std::string& text);

}  // namespace brakka::host
