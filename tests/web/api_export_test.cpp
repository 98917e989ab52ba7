/*
 * Tests the store that keeps exported presets under one-time tokens and the handler that turns a
 * stored document into a download. The store tests move a fake clock to reach the lifetime and the
 * size limit without waiting. The download tests share a fixture that adds a JSON payload to the
 * store, requests the path made from its token and checks status, headers and body. Archives are
 * read back with libzip, so names and contents are compared after unpacking.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "web/server/api/export_store.h"
#include "web/server/api/preset_download.h"
#include "web/server/json/json_writer.h"

namespace brelvox::web::api {
namespace {

using namespace std::chrono_literals;

// The function from Get holds a pointer to this object, so the clock must outlive the store that
// uses it; the tests declare it first and then move time by changing now.
struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  ExportStore::Clock Get() {
    return [this] { return now; };
  }
};

// Throws because a function that returns a value cannot use ASSERT.
JsonValue Parse(const char* text) {
  JsonValue value;
  if (!ParseJson(text, value)) throw std::runtime_error(std::string("bad test JSON: ") + text);
  return value;
}

TEST(ExportStore, TokensAreVersionFourAndWorkOnce) {
  ExportStore store;
  const std::string first = store.add(Parse("{\"a\":1}"));
  const std::string second = store.add(Parse("{\"b\":2}"));
  // The fixed 4 that opens the third group is the UUID version. The fourth group opens with 8, 9,
  // a or b because its top two bits are the variant, 10 in binary.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(first, uuid)) << first;
  EXPECT_NE(first, second);
  // The second token is taken first, so a store that handed out its oldest entry regardless of the
  // token would fail. The first must still be there at the end.
  std::optional<JsonValue> taken = store.take(second);
  ASSERT_TRUE(taken);
  EXPECT_EQ(WriteJson(*taken), "{\"b\":2}");
  EXPECT_FALSE(store.take(second));
  EXPECT_FALSE(store.take("nonsense"));
  EXPECT_TRUE(store.take(first));
}

TEST(ExportStore, LifetimeIsStrictAndPurgedAtAddAndTake) {
  struct Case {
    std::chrono::seconds age;
    bool found;
  };
  // An entry aged exactly 600 s is still found and one of 601 s is not. Each case needs a store of
  // its own, since taking an entry removes it.
  for (const Case c : {Case{599s, true}, Case{600s, true}, Case{601s, false}}) {
    FakeClock clock;
    ExportStore store(clock.Get());
    const std::string token = store.add(Parse("{}"));
    clock.now += c.age;
    EXPECT_EQ(store.take(token).has_value(), c.found) << c.age.count();
  }
  FakeClock clock;
  ExportStore store(clock.Get());
  store.add(Parse("{}"));
  store.add(Parse("{}"));
  clock.now += 601s;
  EXPECT_EQ(store.Size(), 2u);  // nothing expires between calls
  // This add drops the two entries that are 601 s old and then stores its own, which leaves one.
  const std::string fresh = store.add(Parse("{}"));
  EXPECT_EQ(store.Size(), 1u);
  clock.now += 601s;
  // A take purges even when its token is unknown: the fresh entry is 601 s old by now and goes.
  EXPECT_FALSE(store.take("other"));
  EXPECT_EQ(store.Size(), 0u);
  EXPECT_FALSE(store.take(fresh));
}

TEST(ExportStore, AClientThatNeverDownloadsHoldsAtMostTheCapOldestFirstOut) {
  FakeClock clock;
  ExportStore store(clock.Get());
  std::vector<std::string> tokens;
  // Ten more than the cap are added, so tokens 0 to 9 are pushed out: 9 is the last one lost and
  // 10 the oldest one kept. At one second a step, token 10 is kMaxEntries seconds old when it is
  // taken, so a cap above 600 would let the lifetime remove it first.
  for (size_t i = 0; i < ExportStore::kMaxEntries + 10; ++i) {
    tokens.push_back(store.add(Parse("{}")));
    clock.now += 1s;
  }
  EXPECT_EQ(store.Size(), ExportStore::kMaxEntries);
  EXPECT_FALSE(store.take(tokens[9]));
  EXPECT_TRUE(store.take(tokens[10]));
  EXPECT_TRUE(store.take(tokens.back()));
}

// Maps each entry name to its compression method and content. An archive that does not open gives
// an empty map, which the callers notice by a wrong size or a missing name.
std::map<std::string, std::pair<int, std::string>> ReadZip(const std::string& bytes) {
  std::map<std::string, std::pair<int, std::string>> entries;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 means that libzip neither copies nor frees the buffer, so bytes must stay alive until
  // the archive is closed.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    // A failed open leaves the source with the caller. After a successful one the archive owns it,
    // and zip_close releases it.
    zip_source_free(source);
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(file, content.data(), content.size());
    zip_fclose(file);
    entries[stat.name] = {stat.comp_method, content};
  }
  zip_close(archive);
  return entries;
}

class PresetDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // POSIX zone strings count westward, so CET-1 is one hour ahead of UTC, with no summer time.
    // tzset makes the C library read the variable again.
    setenv("TZ", "CET-1", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }

  // Stores the payload and downloads its token.
  Context Download(const char* payload, bool factory = false, const std::string& suffix = "") {
    const std::string token = store.add(Parse(payload));
    return Get("/" + token + suffix, factory);
  }
  Context Get(const std::string& path, bool factory) {
    Context context;
    Presetexport_any(source, context, path, factory);
    return context;
  }

  // The order of these members matters: the store uses the clock, and the source refers to both
  // the settings and the store, so each is built before what depends on it. The source asks for
  // the settings through a function, which lets a test change them between two requests.
  FakeClock clock;
  ExportStore store{clock.Get()};
  PresetSettings settings{true, "quorvel"};
  // 2026-03-04 23:30 UTC, already the 5th in the zone of the test.
  PresetDownloadSource source{[this] { return settings; }, &store, [] { return std::time_t{1772667000}; }};
};

TEST_F(PresetDownload, OnePresetIsAFile) {
  struct Case {
    const char* payload;
    bool factory;
    const char* disposition;
  };
  // A factory preset with a presetinfo gets the FACTORY- prefix, while one with a bare name gets
  // .pst and no prefix. In the plain file name a quote, a backslash, a control character and a
  // non-ASCII character each become one underscore, so the two-byte é gives a single one. When
  // that changed the name, filename* carries the real one as percent-encoded UTF-8.
  const Case cases[] = {
      {"{\"presets\":{\"k\":{\"presetinfo\":{\"name\":\"Jazz\"},\"b\":1,\"a\":[]}}}", false,
       "attachment; filename=\"Jazz.quorvel\""},
      {"{\"presets\":{\"k\":{\"presetinfo\":{\"name\":\"Jazz\"}}}}", true, "attachment; filename=\"FACTORY-Jazz.quorvel\""},
      {"{\"presets\":{\"k\":{\"name\":\"Jazz\"}}}", true, "attachment; filename=\"Jazz.pst\""},
      {"{\"presets\":{\"k\":{\"presetinfo\":{\"name\":\"a\\\"b\\r\\nc\"}}}}", false,
       "attachment; filename=\"a_b__c.quorvel\"; filename*=UTF-8''a%22b%0D%0Ac.quorvel"},
      {"{\"presets\":{\"k\":{\"presetinfo\":{\"name\":\"Caf\\u00e9 \\\\1\"}}}}", false,
       "attachment; filename=\"Caf_ _1.quorvel\"; filename*=UTF-8''Caf%C3%A9%20%5C1.quorvel"},
  };
  for (const Case& c : cases) {
    Context context = Download(c.payload, c.factory);
    EXPECT_EQ(context.response.result(), http::status::ok) << c.payload;
    EXPECT_EQ(context.response[http::field::content_type], "application/octet-stream");
    EXPECT_EQ(context.response[http::field::content_disposition], c.disposition) << c.payload;
  }
  Context context = Download("{\"presets\":{\"k\":{\"presetinfo\":{\"name\":\"Jazz\"},\"b\":1.5,\"a\":[]}}}");
  // The members come out sorted by name although b was given before a, and the single file has no
  // line end, unlike the entries of an archive.
  EXPECT_EQ(context.response.body(), "{\"a\":[],\"b\":1.5,\"presetinfo\":{\"name\":\"Jazz\"}}");
}

TEST_F(PresetDownload, SeveralPresetsAreAZipMadeInMemory) {
  Context context = Download(
      "{\"processor\":\"Studio\",\"presets\":{\"A\":{\"presetinfo\":{\"name\":\"A\"}},"
      "\"B\":{\"presetinfo\":{\"name\":\"B\"},\"x\":2},\"../c/d\\\\e\\u0001\":{\"presetinfo\":{\"name\":\"C\"}}}}");
  EXPECT_EQ(context.response.result(), http::status::ok);
  EXPECT_EQ(context.response[http::field::content_type], "application/zip");
  EXPECT_EQ(context.response[http::field::content_disposition],
            "attachment; filename=\"preset-export-Studio-2026-03-05.zip\"");
  const auto entries = ReadZip(context.response.body());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries.at("A.quorvel"), std::make_pair(int{ZIP_CM_DEFLATE}, std::string("{\"presetinfo\":{\"name\":\"A\"}}\n")));
  EXPECT_EQ(entries.at("B.quorvel").second, "{\"presetinfo\":{\"name\":\"B\"},\"x\":2}\n");
  // The entry is named by its key, not by the name C inside the preset. Slash and backslash become
  // the look-alikes U+2215 and U+2216 and the control character is dropped, so the leading dots
  // cannot lead to another directory when the archive is unpacked.
  EXPECT_TRUE(entries.count("..\u2215c\u2215d\u2216e.quorvel"));

  Context factory = Download(
      "{\"processor\":\"Studio\",\"presets\":{\"A\":{\"name\":\"A\"},\"B\":{\"name\":\"B\"}}}", true);
  EXPECT_EQ(factory.response[http::field::content_disposition],
            "attachment; filename=\"presetfactory-export-Studio-2026-03-05.zip\"");
  const auto factory_entries = ReadZip(factory.response.body());
  EXPECT_TRUE(factory_entries.count("A.pst") && factory_entries.count("B.pst"));
}

// Keys whose entry names come out the same (a control character dropped, a
// "/" and its look-alike) each keep an entry of their own with their own
// preset, instead of the later one taking the earlier one's name.
TEST_F(PresetDownload, KeysWithTheSameEntryNameEachKeepTheirPreset) {
  Context context = Download(
      "{\"processor\":\"Studio\",\"presets\":{\"a\":{\"presetinfo\":{\"name\":\"a\"}},"
      "\"a\\u0001\":{\"presetinfo\":{\"name\":\"a\\u0001\"}},\"x/y\":{\"presetinfo\":{\"name\":\"x/y\"}},"
      "\"x\\u2215y\":{\"presetinfo\":{\"name\":\"x\\u2215y\"}},\"a(1)\":{\"presetinfo\":{\"name\":\"a(1)\"}}}}");
  ASSERT_EQ(context.response.result(), http::status::ok);
  const auto entries = ReadZip(context.response.body());
  std::map<std::string, std::string> contents;
  for (const auto& [name, entry] : entries) contents[name] = entry.second;
  // The key with the control character takes a(1), the first free name after a. The key that
  // really is a(1) then finds its name in use and gets a second suffix, a(1)(1).
  EXPECT_EQ(contents, (std::map<std::string, std::string>{
                          {"a.quorvel", "{\"presetinfo\":{\"name\":\"a\"}}\n"},
                          {"a(1).quorvel", "{\"presetinfo\":{\"name\":\"a\\u0001\"}}\n"},
                          {"x\u2215y.quorvel", "{\"presetinfo\":{\"name\":\"x/y\"}}\n"},
                          {"x\u2215y(1).quorvel", "{\"presetinfo\":{\"name\":\"x\u2215y\"}}\n"},
                          {"a(1)(1).quorvel", "{\"presetinfo\":{\"name\":\"a(1)\"}}\n"},
                      }));
}

TEST_F(PresetDownload, Refusals) {
  struct Case {
    const char* payload;
    const char* suffix;
    const char* text;
  };
  // The processor name is needed only for the name of an archive, so the rows that miss it have
  // two presets; a single preset downloads without one.
  const Case cases[] = {
      {"{\"presets\":[]}", "", "Internal error, bad json structure (1)"},
      {"{\"other\":{}}", "", "Internal error, bad json structure (1)"},
      {"{\"presets\":{}}", "", "Internal error, no preset in json structure"},
      {"{\"presets\":{\"a\":{},\"b\":{}}}", "", "Internal error, processor name not found)"},
      {"{\"processor\":1,\"presets\":{\"a\":{},\"b\":{}}}", "", "Internal error, processor name not found)"},
      {"{\"presets\":{\"a\":{\"presetinfo\":{\"name\":\"a\"}}}}", "/x", "Internal error, preset not found"},
  };
  for (const Case& c : cases) {
    Context context = Download(c.payload, false, c.suffix);
    EXPECT_EQ(context.response.result(), http::status::not_found) << c.payload;
    EXPECT_EQ(context.response.body(), c.text) << c.payload;
    EXPECT_EQ(context.response[http::field::content_type], "text/plain; charset=utf-8");
  }
  const std::string token = store.add(Parse("{\"presets\":{\"a\":{\"presetinfo\":{\"name\":\"a\"}}}}"));
  EXPECT_EQ(Get("/" + token, false).response.result(), http::status::ok);
  // The first request took the entry out of the store, so the same token now finds nothing.
  EXPECT_EQ(Get("/" + token, false).response.body(), "Internal error, preset not found");

  // Without preset management the token is kept for later.
  const std::string kept = store.add(Parse("{\"presets\":{\"a\":{\"presetinfo\":{\"name\":\"a\"}}}}"));
  // The setting has to be checked before the token is taken, or the refused request would use the
  // token up and the last one here would fail.
  settings.use_presets = false;
  Context refused = Get("/" + kept, false);
  EXPECT_EQ(refused.response.result(), http::status::not_found);
  EXPECT_EQ(refused.response.body(), "Not allowed, no preset management");
  settings.use_presets = true;
  EXPECT_EQ(Get("/" + kept, false).response.result(), http::status::ok);

  // Malformed presets are faults of the request, for the server's recovery.
  for (const char* payload : {"[1]", "{\"presets\":{\"a\":1}}", "{\"presets\":{\"a\":{}}}",
                              "{\"presets\":{\"a\":{\"presetinfo\":{\"name\":1}}}}",
                              "{\"processor\":\"P\",\"presets\":{\"a\":{},\"b\":2}}"}) {
    // These throw out of the handler instead of giving a 404. The last payload has a processor
    // name and two presets, so it gets past the checks behind the refusals above.
    EXPECT_THROW(Download(payload), std::runtime_error) << payload;
  }
}

}  // namespace
}  // namespace brelvox::web::api
