#!/usr/bin/perl
# Loads the interop WSDLs the server publishes into SOAP::Lite and calls through them: the
# string echo of the base and group B's echoSimpleTypesAsStruct; prints each answer on a line of
# its own (UTF-8), the struct as name=value pairs.
# Usage: soap_lite_client.pl BASE_WSDL GROUP_B_WSDL
use strict;
use warnings;
use utf8;
use SOAP::Lite;

binmode STDOUT, ':encoding(UTF-8)';
my ($base_wsdl, $b_wsdl) = @ARGV;
print SOAP::Lite->service($base_wsdl)->echoString("Zoë Ωμέγα 日本 <&> \"' ]]>"), "\n";
my $made = SOAP::Lite->service($b_wsdl)->echoSimpleTypesAsStruct("b", 2147483647, 0.1);
print join(",", map { "$_=$made->{$_}" } sort keys %$made), "\n";
