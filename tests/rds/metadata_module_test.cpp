#include "metadata/metadata_module.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "metadata/metadata_store.h"
#include "metadata/text_decoding.h"
#include "rds/rds_status.h"
#include "tests/rds/module_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::kReferenceRds;
using test::kSecond;
using test::ModuleFixture;

std::string DocumentText(const MetadataDocumentRef& document) {
  if (!document) return "(none)";
  std::ostringstream out;
  document->save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

using test::kArtist;
using test::kTitle;
using test::SpanMap;

TEST(MetadataModuleTest, DocumentIsRebuiltFromEveryWatchedName) {
  ModuleFixture f;
  CMetadataStore& store = f.owner.store;
  store.Set("title", "Blue");
  store.Set("artist", "Ann");
  ASSERT_TRUE(f.module->UpdateFromXml(store));
  EXPECT_EQ(DocumentText(f.module->Document()), "<metadata><title>Blue</title><artist>Ann</artist></metadata>");

  // A whole document: its own title gives way to the single field, which is
  // still in the store although it was consumed.
  store.Set("xml_metadata", "<metadata><title>Old</title><album>X</album></metadata>");
  ASSERT_TRUE(f.module->UpdateFromXml(store));
  EXPECT_EQ(DocumentText(f.module->Document()),
            "<metadata><title>Blue</title><album>X</album><artist>Ann</artist></metadata>");

  {
    test::LogCapture capture(kWarn);
    store.Set("xml_metadata", "<metadata><title>");
    ASSERT_TRUE(f.module->UpdateFromXml(store));
    EXPECT_EQ(capture.Count(kWarn, "Metadata xml_metadata parse error: "), 1);
  }

  store.Clear("xml_metadata");
  store.Clear("title");
  store.Clear("artist");
  ASSERT_TRUE(f.module->UpdateFromXml(store));
  EXPECT_EQ(f.module->Document(), nullptr) << "every watched entry cleared";

  test::LogCapture capture(kWarn);
  EXPECT_FALSE(f.module->UpdateFromXml(store));
  EXPECT_EQ(capture.Count(kWarn, "Metadata update with no data"), 1);
  store.Set("album", "X");
  EXPECT_FALSE(f.module->UpdateFromXml(store)) << "no watched name";
  EXPECT_EQ(capture.Records().size(), 1u);
}

// Host-given values in single-byte code pages (as the C interface and
// airhost -m pass them) enter the document as UTF-8, so that the status and
// eRT carry text that JSON readers and receivers accept.
TEST(MetadataModuleTest, HostTextsInCodePagesEnterTheDocumentAsUtf8) {
  const struct {
    const char* name;
    std::string value;
    std::string title, artist;
  } cases[] = {
      {"title", "Caf\xE9", "Caf\xC3\xA9", ""},
      {"artist", "\x93Q\x94", "", "\xE2\x80\x9CQ\xE2\x80\x9D"},
      {"title", "Caf\xC3\xA9", "Caf\xC3\xA9", ""},
      {"xml_metadata", "<metadata><title>Caf\xE9</title><artist a=\"\xE9\">Ann</artist></metadata>", "Caf\xC3\xA9",
       "Ann"},
      {"xml_metadata", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><metadata><title>\xE9</title></metadata>",
       "\xC3\xA9", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    ModuleFixture f;
    f.owner.store.Set(c.name, c.value);
    ASSERT_TRUE(f.module->UpdateFromXml(f.owner.store));
    const MetadataDocumentRef document = f.module->Document();
    ASSERT_NE(document, nullptr);
    std::string title, artist;
    FindMetadataValue(*document, "title", title);
    FindMetadataValue(*document, "artist", artist);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(artist, c.artist);
    const std::string text = DocumentText(document);
    EXPECT_TRUE(IsValidUtf8(text)) << text;
  }
}

TEST(MetadataModuleTest, DurationSetsTheSongEndIn64Bits) {
  const int64_t now = 1709629619 * kSecond;
  const struct {
    const char* duration;  // nullptr: no DURATION
    int64_t song_end;
    int warnings;
  } cases[] = {
      {"1:02:03", now + 3723 * kSecond, 0},
      {"4:10", now + 250 * kSecond, 0},
      {"45", now + 45 * kSecond, 0},
      {"3:75", now + 255 * kSecond, 0},
      {"596524:0:0", now + int64_t{596524} * 3600 * kSecond, 0},  // past 32 bits
      {"2147483647:0:0", std::numeric_limits<int64_t>::max(), 0},
      {"abc", 0, 1},
      {"", 0, 0},
      {nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration ? c.duration : "(none)");
    ModuleFixture f;
    f.clock.ns = now;
    f.module->song_end = 1;
    f.owner.store.Set("title", "Blue");
    if (c.duration) f.owner.store.Set("DURATION", c.duration);
    test::LogCapture capture(kWarn);
    f.module->RdsDuration(f.owner.store);
    EXPECT_EQ(f.module->song_end, c.song_end);
    EXPECT_TRUE(f.owner.refresh_requested);
    EXPECT_EQ(capture.Count(kWarn, "Bad DURATION for RDS: abc"), c.warnings);
  }
}

TEST(MetadataModuleTest, UpdateWithNothingUnconsumedChangesNothing) {
  ModuleFixture f;
  f.owner.store.Set("title", "Blue");
  f.owner.store.Set("DURATION", "45");
  f.module->RdsDuration(f.owner.store);
  const MetadataDocumentRef document = f.module->Document();
  const int64_t song_end = f.module->song_end;
  f.owner.refresh_requested = false;
  test::LogCapture capture(kWarn);
  f.clock.ns += 10 * kSecond;
  f.module->RdsDuration(f.owner.store);
  EXPECT_EQ(capture.Count(kWarn, "Metadata update with no data"), 1);
  EXPECT_EQ(f.module->Document(), document);
  EXPECT_EQ(f.module->song_end, song_end);
  EXPECT_FALSE(f.owner.refresh_requested);
}

TEST(MetadataModuleTest, DynamicRadioTextFollowsTheStoreUntilTheSongEnds) {
  ModuleFixture f;
  f.Set(kReferenceRds, true);
  f.Set(R"({"rds":{"rt_dyn_on":true,"rt_dyn":"Now: {artist} - {title}"}})");
  EXPECT_FALSE(f.CurrentSet()->rt.dynamic_valid) << "no document yet";

  f.clock.ns = 1000 * kSecond;
  f.owner.store.Set("title", "Blue");
  f.owner.store.Set("artist", "Ann");
  f.owner.store.Set("DURATION", "1:02:03");
  f.module->RdsDuration(f.owner.store);
  ASSERT_TRUE(f.owner.refresh_requested);
  f.ApplyChanged();

  RdsTextSetRef set = f.CurrentSet();
  ASSERT_TRUE(set->rt.dynamic_valid);
  EXPECT_EQ(set->rt.song_end, 4723 * kSecond);
  EXPECT_EQ(set->rt.Choose(f.clock.ns).text, "Now: Ann - Blue\r");
  EXPECT_EQ(SpanMap(set->rt.dynamic_text.fields),
            (std::map<int32_t, FieldSpan>{{kTitle, {11, 4}}, {kArtist, {5, 3}}}));
  EXPECT_EQ(set->ert.Choose(f.clock.ns).text, "Now: Ann - Blue\r");
  EXPECT_EQ(set->rt.Choose(f.clock.ns + 3724 * kSecond).text, "Ann - Blue\r\r") << "the static text returns";
}

// The spans of a text cut to its limit are clipped to what is sent: bytes
// for RT, characters for eRT.
TEST(MetadataModuleTest, FieldSpansAreClippedToTheSentText) {
  ModuleFixture f;
  f.Set(kReferenceRds, true);
  const std::string filler(56, '.');
  // RT: title crosses byte 64, artist starts past it.
  f.live.rds.rt = "é" + filler + "[+title[ABCDEFGH]+][+artist[Ann]+]";
  f.ApplyChanged();
  RdsTextSetRef set = f.CurrentSet();
  EXPECT_EQ(set->rt.static_text.text.size(), 64u);
  EXPECT_EQ(SpanMap(set->rt.static_text.fields), (std::map<int32_t, FieldSpan>{{kTitle, {57, 7}}}));
  // eRT counts characters: "é" is one, so the cut at 128 bytes keeps more.
  const std::string ert_filler(120, '.');
  f.live.rds.rt = "é" + ert_filler + "[+title[ABCDEFGH]+][+artist[Ann]+]";
  f.ApplyChanged();
  set = f.CurrentSet();
  EXPECT_EQ(set->ert.static_text.text, "é" + ert_filler + "ABCDEF") << "128 bytes, no CR";
  EXPECT_EQ(SpanMap(set->ert.static_text.fields), (std::map<int32_t, FieldSpan>{{kTitle, {121, 6}}}));
}

TEST(MetadataModuleTest, ThreeBuildsFreeSetsOnlyOnTheUpdateSide) {
  ModuleFixture f;
  f.Set(kReferenceRds, true);
  RdsTextSetRef encoder;  // what the group encoder holds
  ASSERT_TRUE(TakeOverRdsTextSet(f.module->text_sets, encoder));
  std::weak_ptr<const RdsTextSet> first = encoder;

  f.live.rds.rt = "two";
  f.ApplyChanged();
  std::weak_ptr<const RdsTextSet> second = f.CurrentSet();
  f.live.rds.rt = "three";
  f.ApplyChanged();
  EXPECT_TRUE(second.expired()) << "replaced before the encoder took it";
  EXPECT_FALSE(first.expired()) << "the encoder still sends it";

  ASSERT_TRUE(TakeOverRdsTextSet(f.module->text_sets, encoder));
  EXPECT_FALSE(first.expired()) << "released by the encoder, still held by the retired list";
  f.ApplyChanged();
  EXPECT_TRUE(first.expired()) << "freed by the next build";
}

TEST(MetadataModuleTest, NoUiIsStickyAndMarksHostMetadata) {
  ModuleFixture f;
  EXPECT_TRUE(f.module->SetContext(nullptr));
  EXPECT_FALSE(f.module->noUi);
  f.owner.options.Set("Metadata_no_ui", "1");
  EXPECT_TRUE(f.module->SetContext(nullptr));
  EXPECT_TRUE(f.module->noUi);
  f.module->Refresh();
  EXPECT_TRUE(f.module->SetContext(nullptr));
  EXPECT_TRUE(f.module->noUi);
  f.owner.store.Set("title", "Blue");
  f.module->UpdateFromXml(f.owner.store);
  EXPECT_TRUE(f.module->hostMetadataSeen);
  f.owner.options.Set("Metadata_no_ui", "0");
  f.module->SetContext(nullptr);
  EXPECT_FALSE(f.module->noUi);
}

TEST(MetadataModuleTest, LogRdsOptionSetsGroupLogging) {
  const struct {
    const char* option;
    bool log_groups;
  } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"yes", true}};
  for (const auto& c : cases) EXPECT_EQ(ModuleFixture(c.option).module->encoder_state.log_groups, c.log_groups);
}

// The status follows the staged settings at once and the encoder's texts
// from the snapshots: the first chunk step, then every twelfth.
TEST(RdsStatusTest, SnapshotsAndSettingsFields) {
  ModuleFixture f;
  f.Set(kReferenceRds, true);
  f.module->encoder_status.rt_text.assign("Ann - Blue\r\r");
  f.module->encoder_status.rt_fields.Set(kTitle, {6, 4});
  f.module->encoder_status.rt_fields.Set(kArtist, {0, 3});
  f.module->encoder_status.rt_fields.Set(2, {10, 3});  // past the text: left out
  const std::string before = f.RdsStatusJson();
  EXPECT_NE(before.find(R"("ps_vu":"Café FM ")"), std::string::npos) << before;
  EXPECT_NE(before.find(R"("rt_vu":"")"), std::string::npos) << "no snapshot yet: " << before;
  EXPECT_NE(before.find(R"("detect_country":"🇫🇷 France")"), std::string::npos) << before;
  EXPECT_NE(before.find(R"("detect_region":"ITU1")"), std::string::npos) << before;

  f.ChunkEnd();
  const std::string after = f.RdsStatusJson();
  EXPECT_NE(after.find(R"("rt_vu":"Ann - Blue\r\r")"), std::string::npos) << after;
  EXPECT_NE(after.find(R"("rtplus_tags":[{"tag":"ITEM.TITLE","value":"Blue"},{"tag":"ITEM.ARTIST","value":"Ann"}])"),
            std::string::npos)
      << after;

  f.module->encoder_status.rt_text.assign("Next\r\r\r");
  f.module->encoder_status.rt_fields = {};
  for (int chunk = 0; chunk < 11; ++chunk) {
    f.ChunkEnd();
    EXPECT_NE(f.RdsStatusJson().find(R"("rt_vu":"Ann - Blue\r\r")"), std::string::npos) << chunk;
  }
  f.ChunkEnd();
  EXPECT_NE(f.RdsStatusJson().find(R"("rt_vu":"Next\r\r\r")"), std::string::npos);

  // A busy chain lock skips the step.
  f.module->encoder_status.rt_text.assign("Busy");
  for (int chunk = 0; chunk < 11; ++chunk) f.ChunkEnd();
  {
    std::lock_guard held(f.chain_lock);
    std::thread audio([&] { f.ChunkEnd(); });
    audio.join();
  }
  EXPECT_NE(f.RdsStatusJson().find(R"("rt_vu":"Next\r\r\r")"), std::string::npos);
  f.ChunkEnd();
  EXPECT_NE(f.RdsStatusJson().find(R"("rt_vu":"Busy")"), std::string::npos);
}

TEST(RdsStatusTest, EnhancedRadioTextTagsCountCharacters) {
  ModuleFixture f;
  f.Set(kReferenceRds, true);
  f.Set(R"({"rds":{"ert_mode":true}})");
  f.module->encoder_status.ert_text.assign("Zoë\r");
  f.module->encoder_status.ert_fields.Set(kTitle, {1, 2});
  f.module->encoder_status.ert_fields.Set(kArtist, {2, 3});  // 5 > 4 characters: left out
  f.ChunkEnd();
  const std::string status = f.RdsStatusJson();
  EXPECT_NE(status.find(R"("rt_vu":"Zoë\r")"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("rtplus_tags":[{"tag":"ITEM.TITLE","value":"oë"}])"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("show_ebu_rt":false)"), std::string::npos) << status;
}

TEST(RdsStatusTest, DateTimeSent) {
  RdsCtFields sent{.sec = 0, .min = 7, .hour = 9, .mday = 5, .mon = 2, .year = 124};
  EXPECT_EQ(FormatRdsDateTimeSent(sent, 0x27), "2024-03-05 09:07 UTC-03.5");
  EXPECT_EQ(FormatRdsDateTimeSent(sent, 4), "2024-03-05 09:07 UTC+02");
  EXPECT_EQ(FormatRdsDateTimeSent({}, 4), "");

  ModuleFixture f;
  f.Set(kReferenceRds, true);
  f.module->encoder_status.last_ct = sent;
  f.ChunkEnd();
  EXPECT_NE(f.RdsStatusJson().find(R"("date_time_sent":"")"), std::string::npos) << "ct_on false";
  f.Set(R"({"rds":{"ct_on":true,"ct_offset":-3.5}})");
  EXPECT_NE(f.RdsStatusJson().find(R"("date_time_sent":"2024-03-05 09:07 UTC-03.5")"), std::string::npos);
}

TEST(RdsStatusTest, CountriesWithoutEccAndWithSeveralCandidates) {
  ModuleFixture f;
  f.Set(R"({"rds":{"pi":"F201","ecc":"00"}})", true);
  std::string status = f.RdsStatusJson();
  EXPECT_NE(status.find(R"("known_country":false,"detect_country":"","known_region":false,"detect_region")"),
            std::string::npos)
      << status;

  // Several candidates: dependent territories come last, the region is the
  // detected one.
  auto country = [](const char* name, bool territory) {
    RdsCountry row;
    row.name = name;
    row.secondary = territory;
    return row;
  };
  const RdsCountry main = country("Main", false), territory = country("Territory", true),
                   other = country("Other", false);
  f.module->staged_settings.country_candidates = {territory, main, other};
  f.module->staged_settings.detected_region = 0;
  status = f.RdsStatusJson();
  EXPECT_NE(status.find(R"("known_country":true,"detect_country":"Main,Other,Territory","known_region":true)"),
            std::string::npos)
      << status;
}

}  // namespace
}  // namespace brelvox
