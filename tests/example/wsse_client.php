<?php
// Calls ISecure.WhoAmI with a UsernameToken header built by hand, as PHP's SoapClient users do.
// Usage: php wsse_client.php WSDL_URL USER PASSWORD text|digest|none [CREATED [NONCE]]
// Prints the answer, or "FAULT <faultcode> <faultstring>"; then the request sent, base64, on a
// second line (for a replay).
[$self, $wsdl, $user, $password, $mode] = $argv;
$created = $argv[5] ?? gmdate('Y-m-d\TH:i:s\Z');
$nonce = isset($argv[6]) ? $argv[6] : random_bytes(16);
$wsse = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd';
$wsu = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd';
$profile = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0';
$encoding = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary';

$client = new SoapClient($wsdl, ['trace' => true, 'cache_wsdl' => WSDL_CACHE_NONE]);
if ($mode !== 'none') {
    $e = fn($s) => htmlspecialchars($s, ENT_XML1);
    $secret = $mode === 'digest' ? base64_encode(sha1($nonce . $created . $password, true))
                                 : $password;
    $type = $mode === 'digest' ? 'PasswordDigest' : 'PasswordText';
    $xml = "<wsse:Security xmlns:wsse=\"$wsse\" xmlns:wsu=\"$wsu\"><wsse:UsernameToken>"
         . "<wsse:Username>{$e($user)}</wsse:Username>"
         . "<wsse:Password Type=\"$profile#$type\">{$e($secret)}</wsse:Password>"
         . "<wsse:Nonce EncodingType=\"$encoding\">" . base64_encode($nonce) . "</wsse:Nonce>"
         . "<wsu:Created>{$e($created)}</wsu:Created>"
         . "</wsse:UsernameToken></wsse:Security>";
    $client->__setSoapHeaders([new SoapHeader($wsse, 'Security', new SoapVar($xml, XSD_ANYXML),
                                              true)]);
}
try {
    echo $client->WhoAmI(), "\n";
} catch (SoapFault $f) {
    echo "FAULT ", $f->faultcode, " ", $f->faultstring, "\n";
}
echo base64_encode($client->__getLastRequest()), "\n";
