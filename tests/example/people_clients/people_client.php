<?php
// Echo of one person and List(3) of the people example through PHP's SoapClient from the WSDL;
// prints "NAME AGE" of the echo, then the listed names. Usage: php people_client.php WSDL_URL
$client = new SoapClient($argv[1], ['cache_wsdl' => WSDL_CACHE_NONE]);
$back = $client->Echo(['Name' => 'Zoë 日本 😀 <&>', 'Age' => 7, 'Height' => 1.5, 'Born' => null]);
$names = array_map(function ($p) { return $p->Name; }, $client->List(3));
echo implode(' ', array_merge([$back->Name, $back->Age], $names)), "\n";
