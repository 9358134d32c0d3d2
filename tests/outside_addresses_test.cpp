// The outside addresses: the built-in set, the in-process replacement and the JSON form that
// end-to-end runs pass through the environment.
#include <gtest/gtest.h>

#include "outside_addresses.hpp"

using namespace dovrelan;

TEST(OutsideAddresses, BuiltInOriginsAreHttpsWithoutPath) {
  auto a = outside::built_in_addresses();
  for (const std::string& origin : {a.github_web_origin, a.github_api_origin, a.gitlab_origin, a.bitbucket_web_origin,
                                    a.bitbucket_api_origin, a.atlassian_auth_origin, a.relay_site}) {
    SCOPED_TRACE(origin);
    ASSERT_TRUE(origin.starts_with("https://"));
    EXPECT_EQ(origin.find('/', 8), std::string::npos);
  }
  // Unlike the origins above, the audience is a bare name with no scheme, so it may hold no slash
  // at all.
  EXPECT_EQ(a.atlassian_audience.find('/'), std::string::npos);
  EXPECT_FALSE(a.atlassian_audience.empty());
}

TEST(OutsideAddresses, ReplacementHoldsUntilPutBack) {
  auto fake = outside::built_in_addresses();
  fake.github_api_origin = "http://127.0.0.1:1234";
  // The replacement applies to the whole process, so it has to be put back with nullopt before the
  // test ends. Otherwise later tests in the same run would read the fake address.
  outside::replace_outside_addresses(fake);
  EXPECT_EQ(outside::outside_addresses().github_api_origin, "http://127.0.0.1:1234");
  // The fake set began as a copy of the built-in one, so a field that was not changed still equals
  // its built-in value.
  EXPECT_EQ(outside::outside_addresses().gitlab_origin, outside::built_in_addresses().gitlab_origin);
  outside::replace_outside_addresses(std::nullopt);
  EXPECT_EQ(outside::outside_addresses().github_api_origin, outside::built_in_addresses().github_api_origin);
}

TEST(OutsideAddresses, JsonFormReplacesOnlyTheKeysItHolds) {
  auto built_in = outside::built_in_addresses();
  auto a = outside::addresses_from_json(R"({"relay_site":"http://127.0.0.1:9","bitbucket_api_origin":"http://127.0.0.1:8"})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->relay_site, "http://127.0.0.1:9");
  EXPECT_EQ(a->bitbucket_api_origin, "http://127.0.0.1:8");
  EXPECT_EQ(a->github_web_origin, built_in.github_web_origin);

  struct Case {
    const char* text;
    const char* error;
  };
  // An array is valid JSON but is still refused. An unknown key is an error rather than being
  // ignored, so a misspelt key such as relay is reported by name instead of silently leaving the
  // built-in address in use.
  for (auto c : {Case{"", "must hold a JSON object"}, Case{"[1]", "must hold a JSON object"},
                 Case{"{\"relay\":\"x\"}", "unknown key relay"}, Case{"{\"relay_site\":1}", "relay_site must be a text"}}) {
    SCOPED_TRACE(c.text);
    auto refused = outside::addresses_from_json(c.text);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(c.error), std::string::npos) << refused.error();
  }
}

TEST(OutsideAddresses, PageConfigurationCarriesTheBuildsClientsAndTheirReplacements) {
  auto built_in = outside::page_configuration();
  // A default build carries no clients of its own, so the page offers no one-click sign-in.
  for (const char* key : {"github_client_id", "gitlab_client_id", "bitbucket_client_id", "atlassian_client_id"}) EXPECT_EQ(built_in[key], "") << key;
  // Nor a cloud back end: the account, backup and announcements stay off.
  for (const char* key : {"cloud_endpoint", "cloud_project_id"}) EXPECT_EQ(built_in[key], "") << key;
  EXPECT_EQ(built_in["github_api_origin"], outside::built_in_addresses().github_api_origin);

  EXPECT_EQ(built_in["tempo_api_origin"], "https://api.tempo.io");

  auto replaced = outside::addresses_from_json(
      R"({"github_client_id":"Iv1.0123456789abcdef","github_api_origin":"http://127.0.0.1:7","tempo_api_origin":"http://127.0.0.1:6","cloud_endpoint":"http://127.0.0.1:8/v1","cloud_project_id":"p1"})");
  ASSERT_TRUE(replaced) << replaced.error();
  outside::replace_outside_addresses(*replaced);
  // The page configuration is built while the replacement is in force and kept in its own
  // variable, so the addresses can be put back before the checks run.
  auto page = outside::page_configuration();
  outside::replace_outside_addresses(std::nullopt);
  EXPECT_EQ(page["github_client_id"], "Iv1.0123456789abcdef");
  EXPECT_EQ(page["github_api_origin"], "http://127.0.0.1:7");
  // A client that the JSON leaves out keeps its built-in value here too.
  EXPECT_EQ(page["gitlab_client_id"], "");
  EXPECT_EQ(page["tempo_api_origin"], "http://127.0.0.1:6");
  EXPECT_EQ(page["cloud_endpoint"], "http://127.0.0.1:8/v1");
  EXPECT_EQ(page["cloud_project_id"], "p1");
}

TEST(OutsideAddresses, CloudSocketOriginIsTheEndpointsOwnHostOnly) {
  struct Case {
    const char* endpoint;
    const char* origin;
  };
  // The scheme turns from http to ws or from https to wss, the host and port stay, and the path is
  // dropped; an IPv6 host keeps its brackets. Another scheme, a missing host, or a space,
  // semicolon, quote or comma in the host gives an empty origin, not a shortened one.
  for (auto c : {Case{"http://127.0.0.1:4000/v1", "ws://127.0.0.1:4000"}, Case{"https://cloud.example.com/v1", "wss://cloud.example.com"},
                 Case{"http://[::1]:80/v1", "ws://[::1]:80"}, Case{"", ""}, Case{"ftp://host/v1", ""}, Case{"http:///v1", ""},
                 Case{"http://a.test; script-src *", ""}, Case{"http://a.test'/v1", ""}, Case{"http://a.test,b.test/v1", ""}}) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(outside::cloud_realtime_origin(c.endpoint), c.origin);
  }
}
