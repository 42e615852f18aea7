/*
 * One table gives beginnings of documents and whether each counts as a page.
 */
#include "support/content_sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace siltrow {
namespace {

TEST(BeginsLikeHtmlTest, PagesAreToldFromOtherBytes) {
  // "<htm" is one letter short of a page start. "<p>" alone is no page, but a comment before it
  // makes it one.
  const struct {
    std::string head;
    bool page;
  } cases[] = {
      {"<!DOCTYPE html><html>", true},
      {"\xEF\xBB\xBF  \r\n<!doctype HTML>", true},
      {"<HTML><BODY>", true},
      {"\n\t<head><title>x</title>", true},
      {"<body>", true},
      {"<!-- generated -->\n<p>", true},
      {"<?xml version=\"1.0\"?><rss>", false},
      {"{\"items\": []}", false},
      {"GIF89a", false},
      {"<p>a fragment</p>", false},
      {"<htm", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(BeginsLikeHtml(c.head), c.page) << c.head;
}

}  // namespace
}  // namespace siltrow
