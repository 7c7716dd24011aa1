// Drives the WSDL publisher's pages in headless Chromium: the listing, a WSDL document, the
// administration pages and the port form. Usage: node wsdl_browser.mjs BASE_URL INTERFACE
// Prints "OK" and exits 0 when every step shows what it should.
import { chromium } from 'playwright-core';

const [base, intf] = process.argv.slice(2);
const port = `BrowserPort${process.pid}`;
const address = 'http://127.0.0.1:9/soap/browser';

function check(condition, what) {
  if (!condition) throw new Error(`failed: ${what}`);
}

// The page's address without the query a GET form appends.
function path(page) {
  return page.url().split('?')[0];
}

async function follow(page, action) {
  const [response] = await Promise.all([page.waitForNavigation(), action()]);
  return response;
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  timeout: 60000,
});
try {
  const page = await browser.newPage();
  page.setDefaultTimeout(20000);

  const listing = await page.goto(`${base}/wsdl`);
  check(listing.status() === 200, 'listing status');
  check((await page.title()) === 'skiff1', 'listing title');

  const wsdl = await follow(page, () => page.click(`a:text-is("${intf}")`));
  check(page.url() === `${base}/wsdl/${intf}`, `WSDL link leads to ${page.url()}`);
  check(wsdl.headers()['content-type'] === 'text/xml', 'WSDL content type');
  check((await wsdl.text()).includes(`<port name="${intf}Port"`), 'WSDL has the default port');

  await page.goto(`${base}/wsdl`);
  await follow(page, () => page.click('input[value="Administrator"]'));
  check(path(page) === `${base}/wsdl/admin`, `Administrator leads to ${page.url()}`);
  await follow(page, () => page.click(`a:text-is("${intf}")`));
  check(path(page) === `${base}/wsdl/admin/${intf}`, `port page at ${page.url()}`);
  check((await page.textContent('h1')) === `WSDL Ports for PortType ${intf}`, 'port page heading');

  await page.fill('input[name="PortName"]', port);
  await page.fill('input[name="address"]', address);
  await follow(page, () => page.click('input[name="COMMAND_ADD"]'));
  const cells = await page.$$eval('td.TblRow', (tds) => tds.map((td) => td.textContent));
  check(cells.includes(port) && cells.includes(address), 'the new port is listed');

  const next = await page.goto(`${base}/wsdl/${intf}`);
  const text = await next.text();
  check(text.includes(`<port name="${port}" binding="tns:${intf}binding">`), 'next WSDL names it');
  check(text.includes(`<soap:address location="${address}"/>`), 'next WSDL has its address');
  console.log('OK');
} finally {
  await browser.close();
}
