// Handles over the wire: each open gets its own, a closed one names nothing
// any more, whichever client holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "client/ClientResult.h"
#include "protocol/RequestFrame.h"
#include "tests/e2e/support/ItemHostTest.h"
#include "tests/host/support/HttpClient.h"

namespace {

using HandleTest = ItemHostTest;

TEST_F(HandleTest, AClosedHandleStopsWorkingForEveryClient) {
  WriteItem("a.txt", "alpha");
  CExchangeClient owner(host_.ParsedUrl());
  CExchangeClient other(host_.ParsedUrl());
  OpenedItem item;
  ASSERT_EQ(owner.Open("a.txt", &item), S_OK) << owner.LastError();
  std::string data;
  ASSERT_EQ(owner.Read(item.handle, 0, 100, &data), S_OK) << owner.LastError();
  EXPECT_EQ(data, "alpha");
  ASSERT_EQ(owner.Close(item.handle), S_OK) << owner.LastError();

  ItemStat stat;
  for (CExchangeClient* client : {&owner, &other}) {
    SCOPED_TRACE(client == &owner ? "the client that closed it" : "another client");
    EXPECT_EQ(client->Read(item.handle, 0, 100, &data), CLIENT_E_NO_REPLY);
    EXPECT_EQ(client->Stat(item.handle, &stat), CLIENT_E_NO_REPLY);
    EXPECT_EQ(client->Echo(item.handle, "x", &data), CLIENT_E_NO_REPLY);
    EXPECT_EQ(client->Close(item.handle), S_OK);  // closing twice is harmless
  }
  // On the wire: the status line and headers alone, on a connection that stays usable.
  CHttpClient http;
  ASSERT_TRUE(http.Connect(host_.Port()));
  for (int round = 0; round < 2; ++round) {
    HttpResponse response;
    std::string error;
    ASSERT_TRUE(http.Exchange(CHttpClient::Request("POST", "/KOBSrv.dll?ReceiveData", BuildStatRequest(item.handle)),
                              response, error))
        << error;
    EXPECT_EQ(response.status(), 200u);
    EXPECT_EQ(response.body(), "");
    EXPECT_EQ(response.header("Content-Length"), "0");
  }
}

TEST_F(HandleTest, OpenItemsHaveDistinctUnguessableHandles) {
  WriteItem("a.txt", "alpha");
  CExchangeClient client(host_.ParsedUrl());
  std::vector<TransceiverHandle> handles;
  for (int i = 0; i < 64; ++i) {
    OpenedItem item;
    ASSERT_EQ(client.Open(i % 2 ? "a.txt" : "/", &item), S_OK) << client.LastError();
    handles.push_back(item.handle);
  }
  EXPECT_EQ(std::set<TransceiverHandle>(handles.begin(), handles.end()).size(), handles.size());
  EXPECT_EQ(std::count(handles.begin(), handles.end(), 0u), 0);
  // Not a counter: 64 handles do not fit in a run of a few thousand values.
  const auto [low, high] = std::minmax_element(handles.begin(), handles.end());
  EXPECT_GT(*high - *low, 100000u);
  // Each still names its own item.
  for (std::size_t i = 0; i < handles.size(); ++i) {
    ItemStat stat;
    ASSERT_EQ(client.Stat(handles[i], &stat), S_OK) << client.LastError();
    EXPECT_EQ(stat.type, i % 2 ? ITEM_TYPE_FILE : ITEM_TYPE_FOLDER_LISTING);
    EXPECT_EQ(client.Close(handles[i]), S_OK);
  }
}

}  // namespace
