/*
 * Translates message box texts through a fixed table and prints the result to standard error.
 * Caption and text are looked up separately, and an empty result means no match, so no row may
 * have an empty translation.
 */
#include "plugin_texts.h"

#include <iostream>
#include <string_view>

namespace brakka::host {

namespace {

struct translation {
    std::string_view russian;  // UTF-8
    std::string_view english;
};

// Every Russian text that a plug-in can show: the importer's two character questions, the
// exporter's overwrite question and its title.
constexpr translation translations[] = {
    {"Грузим модель НПС из ТЧ. Конвертировать в ЧН/ЗП?",
     "loading a Shadow of Chernobyl character: convert it to the Clear Sky / Call of Pripyat skeleton?"},
    {"Грузим модель НПС из ЧН/ЗП. Конвертировать в ТЧ?",
     "loading a Clear Sky / Call of Pripyat character: convert it to the Shadow of Chernobyl skeleton?"},
    {"Файл с таким именем уже существует. Перезаписать?", "a file of this name exists already: overwrite it?"},
    {"Подтверждение перезаписи файла", "confirm overwriting the file"},
};

}  // namespace

std::string english_of(const std::string& shown_text)
{
    // The whole text must match byte for byte; one extra space, or bytes still in Windows-1251,
    // finds nothing.
    for (const translation& t : translations)
        if (shown_text == t.russian)
            return std::string(t.english);
    return "";
}

void show_in_english(const std::string& caption, const std::string& text)
{
    std::string english_caption = english_of(caption);
    std::string english_text = english_of(text);
    if (english_caption.empty() && english_text.empty())
        return;
    // One match is enough to print; the half without a match appears as it was given.
    std::cerr << "brakka:   in English: \"" << (english_caption.empty() ? caption : english_caption)
              << "\": " << (english_text.empty() ? text : english_text) << std::endl;
}

}  // namespace brakka::host
