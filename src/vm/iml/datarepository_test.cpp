#include "vm/iml/datarepository.h"

#include <gtest/gtest.h>

namespace {

DataRepository* hostRepository() {
  static DataRepository shared;
  return &shared;
}

TEST(DataRepository, RegisterReplacesAndRemoveForgets) {
  DataRepository repo;
  int a = 1, b = 2;
  EXPECT_EQ(repo.Find("x"), nullptr);
  repo.Register("x", &a);
  repo.Register("x", &b);
  EXPECT_EQ(repo.Find("x"), &b);
  repo.Remove("x");
  repo.Remove("never");
  EXPECT_EQ(repo.Find("x"), nullptr);
}

TEST(DataRepository, ProviderTakesOverFromTheOwnRepository) {
  DataRepository* own = GetDataRepository();
  EXPECT_EQ(GetDataRepository(), own);
  SetRepositoryProvider(&hostRepository);
  EXPECT_EQ(GetDataRepository(), hostRepository());
  // A name of its own: other tests of the program register theirs in the own repository.
  int facade = 0;
  EXPECT_EQ(own->Find("providerTestFacade"), nullptr);
  GetDataRepository()->Register("providerTestFacade", &facade);
  EXPECT_EQ(hostRepository()->Find("providerTestFacade"), &facade);
  SetRepositoryProvider(nullptr);
  EXPECT_EQ(GetDataRepository(), own);
  EXPECT_EQ(own->Find("providerTestFacade"), nullptr);
}

}  // namespace
