/*
 * Feeds literal settings text, topics and payloads to the site functions and checks what comes
 * back. The tests share no state and need neither a broker nor a settings file, so they run in any
 * order. Good input pins the parsed result; bad input pins that it is refused and, for site lines,
 * part of the wording too.
 */
#include "central/site_links.h"

#include <gtest/gtest.h>

namespace {

using central::readSites;

TEST(SiteLinks, SitesAreReadFromTheirOwnGroup)
{
    const central::SiteList s = readSites("[Settings]\nnorth=not,a,site\n\n[Sites]\n; two boiler houses\n"
                                          "north = st1, st2\r\nsouth=\"st3\"\n[Other]\nwest=st4\n");
    // The message is streamed only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(s.errors.empty()) << s.errors.front();
    // Two sites exactly: "north" under [Settings] and "west" under [Other] must not be taken for
    // sites.
    ASSERT_EQ(s.stations.size(), 2u);
    EXPECT_EQ(s.stations.at("north"), (std::vector<std::string>{"st1", "st2"}));
    EXPECT_EQ(s.stations.at("south"), (std::vector<std::string>{"st3"}));
    EXPECT_TRUE(readSites("[Settings]\nBrokerPort=1\n").stations.empty());
}

TEST(SiteLinks, EachBadSiteLineIsNamed)
{
    const struct {
        const char* text;
        const char* named;
    } cases[] = {
        {"[Sites]\nnorth=st1\nsouth=st2,st1\n", "\"st1\" is listed under sites \"north\" and \"south\""},
        {"[Sites]\nnorth=st1,,st2\n", "site \"north\": unusable station id \"\""},
        {"[Sites]\nnorth=st/1\n", "unusable station id \"st/1\""},
        {"[Sites]\nnorth\n", "unusable line in [Sites]: \"north\""},
        {"[Sites]\nno+rth=st1\n", "unusable line"},
        {"[Sites]\nnorth=st1\nnorth=st2\n", "site \"north\" given twice"},
    };
    for (const auto& c : cases) {
        const central::SiteList s = readSites(c.text);
        // ASSERT, because the next check reads errors[0].
        ASSERT_EQ(s.errors.size(), 1u) << c.text;
        EXPECT_NE(s.errors[0].find(c.named), std::string::npos) << s.errors[0];
    }
}

TEST(SiteLinks, TheSiteIsThePlusLevelOfTheTopic)
{
    const std::string pattern = "centre/bridge/+/state";
    EXPECT_EQ(central::siteOfTopic(pattern, "centre/bridge/north/state"), "north");
    for (const char* other : {"centre/bridge/north", "centre/bridge/north/state/x", "centre/bridges/north/state",
             "centre/bridge//state", "station/north/state"})
        EXPECT_FALSE(central::siteOfTopic(pattern, other)) << other;
    EXPECT_EQ(central::siteOfTopic("+/up", "north/up"), "north");

    EXPECT_EQ(central::checkSiteTopic(pattern), "");
    for (const char* bad : {"centre/bridge/#", "centre/bridge/state", "+/bridge/+/state", "centre/br+/state", ""})
        EXPECT_NE(central::checkSiteTopic(bad), "") << bad;

    EXPECT_EQ(central::bridgeUp("1"), true);
    EXPECT_EQ(central::bridgeUp("0"), false);
    // The whole payload has to match; looking at one digit alone would let "01" through.
    EXPECT_FALSE(central::bridgeUp("01"));
    EXPECT_FALSE(central::bridgeUp(""));
}

} // namespace
