// Drives the WSDL publisher's pages in headless Chromium: the listing, a WSDL document, the
// administration pages and the port form. Usage: node wsdl_browser.mjs BASE_URL INTERFACE
// Prints "OK" and exits 0 when every step shows what it should.
import { chromium } from 'playwright-core';

const [base, intf] = process.argv.slice(2);
const port = `BrowserPort${process.pid}`;
const address = 'http://127.0.0.1:9/soap/browser';
// Typed as a user would: the page's declared UTF-8 carries them to the server intact.
const wide = `Zoë${process.pid}`;
const wideAddress = 'http://127.0.0.1:9/soap/crème/日本';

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
  check(listing.headers()['content-type'] === 'text/html; charset=utf-8', 'listing charset');
  check((await page.title()) === 'skiff1', 'listing title');

  const wsdl = await follow(page, () => page.click(`a:text-is("${intf}")`));
  check(page.url() === `${base}/wsdl/${intf}`, `WSDL link leads to ${page.url()}`);
  check(wsdl.headers()['content-type'] === 'text/xml; charset="utf-8"', 'WSDL content type');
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

  // A port whose name and address are not ASCII: added, shown, published, removed.
  const portPage = `${base}/wsdl/admin/${intf}`;
  await page.goto(portPage);
  await page.fill('input[name="PortName"]', wide);
  await page.fill('input[name="address"]', wideAddress);
  await follow(page, () => page.click('input[name="COMMAND_ADD"]'));
  const wideCells = await page.$$eval('td.TblRow', (tds) => tds.map((td) => td.textContent));
  check(wideCells.includes(wide) && wideCells.includes(wideAddress), 'the UTF-8 port is listed');
  const published = await (await page.goto(`${base}/wsdl/${intf}`)).text();
  check(published.includes(`<port name="${wide}" binding="tns:${intf}binding">`),
        'WSDL names the UTF-8 port');
  check(published.includes(`<soap:address location="${wideAddress}"/>`),
        'WSDL has the UTF-8 address');
  await page.goto(portPage);
  await page.fill('input[name="PortName"]', wide);
  await follow(page, () => page.click('input[name="COMMAND_REMOVE"]'));
  const after = await page.$$eval('td.TblRow', (tds) => tds.map((td) => td.textContent));
  check(!after.includes(wide) && !after.includes(wideAddress), 'the UTF-8 port is removed');
  check(after.includes(port), 'the other port stays');
  const final = await (await page.goto(`${base}/wsdl/${intf}`)).text();
  check(!final.includes(wide), 'WSDL no longer names the UTF-8 port');
  console.log('OK');
} finally {
  await browser.close();
}
