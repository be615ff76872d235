// Tests against the real host, module and plug-ins: each test gets a fresh
// item root and a host serving it, stopped (cleanly) at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "client/ExchangeClient.h"
#include "tests/e2e/support/ModuleHost.h"
#include "tests/fixtures/ScopedTempDir.h"

class ItemHostTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates `name` (folders on the way included) below the item root.
  void WriteItem(const std::string& name, std::string_view bytes) const;
  void MakeFolder(const std::string& name) const;
  void MakeLink(const std::string& name, const std::string& target) const;

  CScopedTempDir root_;
  CScopedTempDir outside_;  // beside the root, never served
  CModuleHost host_;
  bool started_ = false;
};

// `size` bytes that differ from run to run of `seed` and hold every byte value.
std::string PatternBytes(std::size_t size, unsigned seed);

// Opens `name`, reads it whole a reply's worth at a time, checks that it ended
// at the size of its item record, and closes it. S_OK or the first failure.
HRESULT ReadWholeItem(CExchangeClient& client, std::string_view name, std::string* data);
