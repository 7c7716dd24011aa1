#include <skiff/soap/converter.h>

#include <gtest/gtest.h>

#include <string>

#include "soap/conv_test_services.h"
#include <skiff/soap/soap_fault.h>

using namespace skiff;

namespace {

// Includes the SOAP-ENC declaration, so it fits only the faults written without soDocument; the
// document-style test spells out its own start.
constexpr std::string_view Head =
    R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/">)";

std::string WriteFault(const Exception &error,
                       TSOAPConvertOptions options = {soSendMultiRefObj, soTryAllSchema}) {
  TOPToSoapDomConvert converter;
  // Starting from non-empty text shows that WriteFault replaces the string instead of appending to
  // it.
  std::string out = "previous content is replaced";
  converter.WriteFault(TSOAPConvState(options), error, out);
  return out;
}

TEST(FaultWriterTest, PlainException) {
  EXPECT_EQ(WriteFault(Exception("Invalid SOAP request")),
            std::string(Head) +
                "<SOAP-ENV:Body><SOAP-ENV:Fault><faultactor></faultactor><faultcode>SOAP-ENV:Server"
                "</faultcode><faultstring>Invalid SOAP request</faultstring></SOAP-ENV:Fault>"
                "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

TEST(FaultWriterTest, RemotableExceptionWithPublishedProperties) {
  // The arguments end up in faultstring, faultcode and faultactor, in that order; the code gains
  // the SOAP-ENV prefix on the way out.
  EConvTestFault error("Rejected", u"Client.Quota", u"urn:quota");
  error.Code = -7;
  error.Reason = u"over <limit>";
  const std::string faultStart =
      std::string(Head) +
      "<SOAP-ENV:Body><SOAP-ENV:Fault><faultactor>urn:quota</faultactor><faultcode>SOAP-ENV:"
      "Client.Quota</faultcode><faultstring>Rejected</faultstring>";
  const std::string properties =
      R"(<Code xsi:type="xsd:int">-7</Code><Reason xsi:type="xsd:string">over &lt;limit&gt;</Reason>)";
  const std::string end = "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";

  EXPECT_EQ(
      WriteFault(error),
      faultStart +
          R"(<detail><NS1:EConvTestFault xmlns:NS1="urn:uConvTest" xsi:type="NS1:EConvTestFault">)" +
          properties + "</NS1:EConvTestFault></detail>" + end);
  // With this option the detail element itself takes the class namespace and type, and the inner
  // element named after the class disappears. The properties stay the same.
  EXPECT_EQ(WriteFault(error, {soCustomFaultAtDetailsNode}),
            faultStart + R"(<NS1:detail xmlns:NS1="urn:uConvTest" xsi:type="NS1:EConvTestFault">)" +
                properties + "</NS1:detail>" + end);
}

// Code and actor given in UTF-8 reach the wire as the same characters as given in UTF-16.
TEST(FaultWriterTest, CodeAndActorInUtf8) {
  const std::string want =
      std::string(Head) +
      "<SOAP-ENV:Body><SOAP-ENV:Fault><faultactor>urn:größe</faultactor>"
      "<faultcode>SOAP-ENV:Client.Lookup</faultcode><faultstring>No such person</faultstring>"
      R"(<detail><NS1:ERemotableException xmlns:NS1="urn:SOAPFault" xsi:type="NS1:ERemotableException"/></detail>)"
      "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  EXPECT_EQ(WriteFault(ERemotableException("No such person", "Client.Lookup", "urn:größe")), want);
  ERemotableException set("No such person");
  set.SetFaultCode("Client.Lookup");
  set.SetFaultActor(u"urn:größe");
  EXPECT_EQ(WriteFault(set), want);
}

// An empty fault code leaves the bare prefix "SOAP-ENV:", unlike a plain exception, which gets
// "Server". With no published properties the detail's class element closes itself.
TEST(FaultWriterTest, DocumentStyleAndEmptyCode) {
  // No SOAP-ENC declaration; the detail's type attribute is written all the same.
  EXPECT_EQ(
      WriteFault(ERemotableException("m"), {soDocument, soSendUntyped}),
      R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
      "<SOAP-ENV:Body><SOAP-ENV:Fault><faultactor></faultactor><faultcode>SOAP-ENV:</faultcode>"
      "<faultstring>m</faultstring>"
      R"(<detail><NS1:ERemotableException xmlns:NS1="urn:SOAPFault" xsi:type="NS1:ERemotableException"/></detail>)"
      "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

TEST(FaultWriterTest, EncodingNamedInDeclaration) {
  TOPToSoapDomConvert converter;
  converter.SetEncoding(u"UTF-8");
  std::string out;
  converter.WriteFault(TSOAPConvState({soUTF8EncodeXML}), Exception("\xC3\xA9"), out);
  // The declaration is 38 characters long, so this compares all of it and nothing after it.
  EXPECT_EQ(out.substr(0, 38), R"(<?xml version="1.0" encoding="UTF-8"?>)");
  EXPECT_NE(out.find("<faultstring>\xC3\xA9</faultstring>"), std::string::npos);
}

} // namespace
