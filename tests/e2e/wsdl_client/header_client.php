<?php
// Calls IHeaderEcho.Hello("Bo") with an Auth header for "ann" through PHP's SoapClient and
// prints the answer and the Session header that came back.
// Usage: php header_client.php WSDL_URL
$client = new SoapClient($argv[1], ['cache_wsdl' => WSDL_CACHE_NONE]);
$headers = [];
$answer = $client->__soapCall('Hello', ['Bo'], null,
                              [new SoapHeader('urn:auth', 'Auth', ['User' => 'ann'])], $headers);
echo $answer, ' ', $headers['Session']->Id, "\n";
