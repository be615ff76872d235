/*
 * Runs a table of request targets through SplitRequestTarget and checks the match, the path info
 * and the query for each. The configured path is compared without regard to case, and the query
 * starts at the first question mark.
 */
#include "host/RequestTarget.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

TEST(RequestTargetTest, SplitsAndMatches) {
  struct Case {
    const char* target;
    const char* urlPath;
    // A match has to end at the target's end or at a slash: "/KOBSrv.dllx" is another path. A
    // slash that ends urlPath still counts as path info, so "/" with "/anything" gives
    // "/anything".
    TargetMatch match;
    const char* pathInfo;
    const char* query;
  } cases[] = {
      {"/KOBSrv.dll", "/KOBSrv.dll", TargetMatch::kModule, "", ""},
      {"/KOBSrv.dll?", "/KOBSrv.dll", TargetMatch::kModule, "", ""},
      {"/kobsrv.DLL?ReceiveData", "/KOBSrv.dll", TargetMatch::kModule, "", "ReceiveData"},
      {"/KOBSrv.dll/a/b?x=%41+b&y?z", "/KOBSrv.dll", TargetMatch::kModule, "/a/b", "x=%41+b&y?z"},
      {"/KOBSrv.dll/", "/KOBSrv.dll/", TargetMatch::kModule, "/", ""},
      {"http://host:8080/KOBSrv.dll?q", "/KOBSrv.dll", TargetMatch::kModule, "", "q"},
      {"/KOBSrv.dllx", "/KOBSrv.dll", TargetMatch::kOtherPath, "", ""},
      {"/KOB", "/KOBSrv.dll", TargetMatch::kOtherPath, "", ""},
      {"/other?KOBSrv.dll", "/KOBSrv.dll", TargetMatch::kOtherPath, "", "KOBSrv.dll"},
      {"/anything", "/", TargetMatch::kModule, "/anything", ""},
      {"/KOBSrv.dlL", "/KOBSrv.dll", TargetMatch::kModule, "", ""},
      {"HTTP://h/kobsrv.dll", "/KOBSrv.dll", TargetMatch::kModule, "", ""},
      {"*", "/KOBSrv.dll", TargetMatch::kMalformed, "", ""},
      {"", "/KOBSrv.dll", TargetMatch::kMalformed, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Each text in a block of exactly its size, so that the sanitizers see a
    // compare that reads one byte past it.
    std::size_t size = std::strlen(c.target);
    // No terminating NUL is stored, so the length in the string_view is the sole end mark.
    std::unique_ptr<char[]> target(new char[size]);
    std::memcpy(target.get(), c.target, size);
    RequestTarget parts;
    EXPECT_EQ(SplitRequestTarget(std::string_view(target.get(), size), c.urlPath, parts), c.match);
    EXPECT_EQ(parts.pathInfo, c.pathInfo);
    // The query is filled in for another path too, as "/other?KOBSrv.dll" shows.
    EXPECT_EQ(parts.query, c.query);
  }
}

}  // namespace
