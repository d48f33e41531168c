// "Devices": the account's devices from the signed list the core verified,
// this computer first, and the removal of another one after a question that
// names it.
"use strict";

function devicesNote(text, tone = "info") {
  const note = $("devices-note");
  note.className = "note tone-" + tone;
  note.textContent = text || "";
  note.hidden = !text;
}

function deviceItem(row) {
  const item = el("li", "member");
  item.appendChild(icon(kindIcon(row.kind)));
  const name = L.deviceRowName(row);
  const text = el("div", "member-text");
  text.appendChild(el("b", null, name));
  text.appendChild(el("span", null, L.deviceRowLine(row)));
  item.appendChild(text);
  if (row.thisDevice) {
    item.appendChild(el("span", "pill ok", t("devices.this")));
  } else {
    const button = el("button", "ghost small danger-text");
    button.type = "button";
    button.appendChild(el("span", null, t("devices.remove")));
    button.addEventListener("click", () => removeDevice(row, name, button));
    item.appendChild(button);
  }
  return item;
}

// `keepError`: a removal's failure stays while the list is read again.
async function loadDevices(keepError = false) {
  if (!keepError) fail("devices-error", "");
  const loading = $("devices-loading");
  loading.hidden = false;
  try {
    const rows = await invoke("devices");
    $("devices-list").replaceChildren(...(rows || []).map(deviceItem));
  } catch (e) {
    $("devices-list").replaceChildren();
    fail("devices-error", e);
  }
  loading.hidden = true;
}

async function openDevices() {
  addHideMenu();
  devicesNote("");
  $("devices-list").replaceChildren();
  const dialog = $("devices-dialog");
  if (!dialog.open) dialog.showModal();
  await loadDevices();
}

async function removeDevice(row, name, button) {
  const yes = await ask({
    title: t("devices.remove_title", { name }),
    text: t("devices.remove_text"),
    ok: t("devices.remove"),
    danger: true,
  });
  if (!yes) return;
  fail("devices-error", "");
  devicesNote("");
  button.disabled = true;
  button.lastElementChild.textContent = t("devices.removing");
  let failed = false;
  try {
    const note = L.removalNote(await invoke("device_remove", { id: row.id }), name);
    devicesNote(note.text, note.tone);
  } catch (e) {
    fail("devices-error", e);
    failed = true;
  }
  if ($("devices-dialog").open) await loadDevices(failed);
}

function wireDevices() {
  const on = (id, type, handler) => {
    const node = $(id);
    if (node) node.addEventListener(type, handler);
  };
  on("devices-open", "click", openDevices);
  on("devices-close", "click", () => $("devices-dialog").close());
  on("devices-add", "click", () => {
    $("devices-dialog").close();
    openAddDevice();
  });
}

wireDevices();
