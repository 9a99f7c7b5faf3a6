#include "lan/mobile_dashboard_page.h"

#include "web/templating/escape.h"

namespace corvanta::lan {

namespace {

constexpr std::string_view PAGE_HEAD = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="no-referrer">
<title>Corvanta</title>
<style>
body { font-family: sans-serif; margin: 0; padding: 1em; background: #f4f4f4; }
h1 { font-size: 1.3em; }
ul { list-style: none; padding: 0; }
li { background: #fff; margin: 0.4em 0; padding: 0.7em; border-radius: 6px; display: flex; justify-content: space-between; align-items: center; }
button { font-size: 1em; padding: 0.4em 0.9em; }
#status { color: #555; }
</style>
</head>
<body>
<h1>Corvanta</h1>
<p id="status">Loading…</p>
<ul id="items"></ul>
<script>
)";

constexpr std::string_view PAGE_TAIL = R"(
function api(path, body) {
  const options = { headers: { "Authorization": "Bearer " + LAN_TOKEN }, referrerPolicy: "no-referrer" };
  if (body !== undefined) {
    options.method = "POST";
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  return fetch(path, options).then(function (r) { return r.json(); });
}
function load() {
  api("/lan/api/dashboard").then(function (data) {
    const status = document.getElementById("status");
    if (!data.success) { status.textContent = "Error: " + data.error; return; }
    status.textContent = data.system.smart_home_active ? "Smart home is running" : "Smart home is stopped";
    const list = document.getElementById("items");
    list.textContent = "";
    (data.items || []).forEach(function (item) {
      const row = document.createElement("li");
      const label = document.createElement("span");
      label.textContent = item.name;
      row.appendChild(label);
      const button = document.createElement("button");
      button.textContent = "Toggle";
      button.addEventListener("click", function () {
        api("/lan/api/toggle_item", { device_id: item.device_id, item_id: item.item_id }).then(load);
      });
      row.appendChild(button);
      list.appendChild(row);
    });
  }).catch(function () { document.getElementById("status").textContent = "The hub cannot be reached"; });
}
load();
setInterval(load, 10000);
</script>
</body>
</html>
)";

} // namespace

std::string render_mobile_dashboard(std::string_view lan_token)
{
    std::string page(PAGE_HEAD);
    page += "const LAN_TOKEN = \"";
    page += web::escape_js(lan_token);
    page += "\";";
    page += PAGE_TAIL;
    return page;
}

} // namespace corvanta::lan
