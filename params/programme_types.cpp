#include "params/programme_types.h"

#include "params/json_primitives.h"

namespace brelvox {

namespace {

constexpr EnumText kPtyTexts[] = {
    {"00- None", "pty00"},
    {"01- News", "pty01"},
    {"02- Current Affairs", "pty02"},
    {"03- Information", "pty03"},
    {"04- Sport", "pty04"},
    {"05- Education", "pty05"},
    {"06- Drama", "pty06"},
    {"07- Culture", "pty07"},
    {"08- Science", "pty08"},
    {"09- Varied Speech", "pty09"},
    {"10- Pop Music", "pty10"},
    {"11- Rock Music", "pty11"},
    {"12- Easy Listening", "pty12"},
    {"13- Light classics", "pty13"},
    {"14- Serious classics", "pty14"},
    {"15- Other Music", "pty15"},
    {"16- Weather", "pty16"},
    {"17- Finance", "pty17"},
    {"18- Children's program", "pty18"},
    {"19- Social Affairs", "pty19"},
    {"20- Religion", "pty20"},
    {"21- Phone In", "pty21"},
    {"22- Travel & Touring", "pty22"},
    {"23- Leisure & Hobby", "pty23"},
    {"24- Jazz Music", "pty24"},
    {"25- Country Music", "pty25"},
    {"26- National Music", "pty26"},
    {"27- Oldies Music", "pty27"},
    {"28- Folk Music", "pty28"},
    {"29- Documentary", "pty29"},
    {"30- Alarm Test", "pty30"},
    {"31- Alarm! Alarm!", "pty31"},
};

}  // namespace

constinit const EnumTexts kRdsPty{"rds_pty", kPtyTexts, /*writeKey=*/true, /*keysFirst=*/true};

bool ParsePtyKey(std::string_view text, int32_t& pty) { return ParseEnumText(text, pty, kRdsPty); }

}  // namespace brelvox
