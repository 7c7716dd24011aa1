#!/usr/bin/perl
# A WSDL-driven rpc/encoded client: builds its stubs from the server's WSDL document and calls
# SetValue, then GetValue. Usage: soap_lite_client.pl WSDL_URL VALUE; prints what GetValue gave.
use strict;
use warnings;
use SOAP::Lite;

my ($url, $value) = @ARGV;
my $service = SOAP::Lite->service($url);
$service->SetValue($value);
print $service->GetValue(), "\n";
