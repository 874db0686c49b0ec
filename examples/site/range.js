// Asks for a part of a file the way a media player or a download manager
// does, and shows what pier answered.
document.getElementById("fetchRange").onclick = async () => {
  const result = document.getElementById("rangeResult");
  try {
    const reply = await fetch("files/numbers.txt", { headers: { Range: "bytes=10-19" }, cache: "no-store" });
    const text = await reply.text();
    result.textContent = `${reply.status} ${reply.statusText}, Content-Range: ${reply.headers.get("Content-Range")}\n` +
                         JSON.stringify(text);
  } catch (error) {
    result.textContent = `failed: ${error}`;
  }
};
