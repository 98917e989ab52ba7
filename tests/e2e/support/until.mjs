// Polls check every 100 ms until it gives a truthy value, which it returns;
// fails naming what was awaited after timeoutMs.
export async function until(what, check, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Polls read every 100 ms until at least count of its values differ from
// before, or timeoutMs has passed; gives how many differ at the end. A loaded
// machine may take several status periods to deliver new values.
export async function changedValues(read, before, count, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const changed = (await read()).filter((value, i) => value !== undefined && value !== before[i]).length;
    if (changed >= count || Date.now() > end) return changed;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
