// The site's lists: a person's machines (open one, make another, power one off) and, for an
// administrator, every machine of the site with its person, CPU and memory. Refreshed every
// few seconds from the server's JSON.
'use strict';
(() => {
  const view = document.body.dataset.view;
  const rows = document.querySelector('#list tbody');
  const message = document.getElementById('message');
  const who = document.getElementById('who');

  function idle(seconds) {
    const h = Math.floor(seconds / 3600), m = Math.floor((seconds % 3600) / 60), s = seconds % 60;
    const two = (n) => String(n).padStart(2, '0');
    return h + ':' + two(m) + ':' + two(s);
  }
  function memory(bytes) {
    return (bytes / (1024 * 1024)).toFixed(1) + ' MB';
  }
  function cell(row, text, label, cls) {
    const td = row.insertCell();
    td.textContent = text;
    if (label) td.dataset.label = label;
    if (cls) td.className = cls;
    return td;
  }
  async function post(url) {
    const res = await fetch(url, { method: 'POST', credentials: 'same-origin' });
    let body = {};
    try { body = await res.json(); } catch (e) { /* no body */ }
    if (res.status === 401) location.href = '/login';
    if (!res.ok) message.textContent = body.error || ('The server said ' + res.status + '.');
    return { res, body };
  }
  function offButton(row, m) {
    const td = row.insertCell();
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = 'Power off';
    b.setAttribute('aria-label', 'Power off ' + m.name);
    b.addEventListener('click', async () => {
      if (!confirm('Power off ' + m.name + '? What runs on it ends.')) return;
      b.disabled = true;
      await post('/api/machines/' + encodeURIComponent(m.name) + '/off');
      refresh();
    });
    td.appendChild(b);
  }

  function showMine(data) {
    who.textContent = data.user;
    document.getElementById('admin-link').hidden = data.role !== 'admin';
    document.getElementById('new').disabled = data.machines.length >= data.limit;
    rows.replaceChildren();
    for (const m of data.machines) {
      const row = rows.insertRow();
      const name = row.insertCell();
      const a = document.createElement('a');
      a.href = '/m/' + encodeURIComponent(m.name) + '/';
      a.textContent = m.name;
      name.appendChild(a);
      cell(row, m.running || '(prompt)', 'Running', 'running');
      cell(row, idle(m.idle), 'Idle', 'number');
      cell(row, String(m.pages), 'Pages', 'number');
      offButton(row, m);
    }
    if (!data.machines.length) message.textContent = 'No machine runs: make one.';
  }
  function showAll(data) {
    rows.replaceChildren();
    for (const m of data.machines) {
      const row = rows.insertRow();
      cell(row, m.owner, 'Person');
      cell(row, m.name, 'Machine');
      cell(row, m.running || '(prompt)', 'Running', 'running');
      cell(row, idle(m.idle), 'Idle', 'number');
      cell(row, m.cpu.toFixed(1) + '%', 'CPU', 'number');
      cell(row, memory(m.memory), 'Memory', 'number');
      cell(row, String(m.pages), 'Pages', 'number');
      offButton(row, m);
    }
    if (!data.machines.length) message.textContent = 'No machine runs.';
  }

  async function refresh() {
    const res = await fetch(view === 'all' ? '/api/all' : '/api/machines', { credentials: 'same-origin' });
    if (res.status === 401) { location.href = '/login'; return; }
    if (!res.ok) { message.textContent = 'The server said ' + res.status + '.'; return; }
    message.textContent = '';
    (view === 'all' ? showAll : showMine)(await res.json());
  }

  if (view === 'mine') {
    document.getElementById('new').addEventListener('click', async () => {
      const { res, body } = await post('/api/machines');
      if (res.ok && body.name) location.href = '/m/' + encodeURIComponent(body.name) + '/';
    });
  }
  refresh();
  setInterval(refresh, 5000);
})();
