// A bare RTCDataChannel between two pages, the ceiling of every transfer
// measured beside it. The sender keeps the channel's send buffer between
// `low` and `high` bytes, as a peer library does; with high = low = 64 KiB it
// waits as the engine's peer library does.
const ICE = { iceServers: [] }

const gathered = (pc) => new Promise((resolve) => {
  if (pc.iceGatheringState === 'complete') return resolve()
  pc.addEventListener('icegatheringstatechange', () => { if (pc.iceGatheringState === 'complete') resolve() })
})

async function localDescription (pc, make) {
  await pc.setLocalDescription(await make())
  await gathered(pc)
  return pc.localDescription.sdp
}

let sender = null
window.rawOffer = async () => {
  sender?.pc.close()
  const pc = new window.RTCPeerConnection(ICE)
  const channel = pc.createDataChannel('raw')
  channel.binaryType = 'arraybuffer'
  sender = { pc, channel, open: new Promise((resolve) => { channel.onopen = resolve }) }
  return localDescription(pc, () => pc.createOffer())
}

window.rawAccept = (sdp) => sender.pc.setRemoteDescription({ type: 'answer', sdp })

// Sends `bytes` in messages of `message` bytes; resolves once all is queued.
window.rawSend = async ({ bytes, message, high, low }) => {
  const { channel } = sender
  await sender.open
  channel.bufferedAmountLowThreshold = low
  const payload = new Uint8Array(message)
  crypto.getRandomValues(payload.subarray(0, Math.min(message, 65536)))
  for (let sent = 0; sent < bytes;) {
    if (channel.bufferedAmount > high) {
      await new Promise((resolve) => { channel.onbufferedamountlow = resolve })
      continue
    }
    const n = Math.min(message, bytes - sent)
    channel.send(n === message ? payload : payload.subarray(0, n))
    sent += n
  }
}

window.rawClose = () => { sender?.pc.close(); sender = null; receiver?.close(); receiver = null }

// The receiving side: answers `sdp` and resolves `rawReceived` with the times
// (ms) of the first and the last byte once `bytes` have come.
let receiver = null
window.rawAnswer = async (sdp, bytes) => {
  receiver?.close()
  const pc = new window.RTCPeerConnection(ICE)
  receiver = pc
  window.rawReceived = new Promise((resolve) => {
    pc.ondatachannel = ({ channel }) => {
      channel.binaryType = 'arraybuffer'
      let got = 0
      let firstMs = null
      channel.onmessage = ({ data }) => {
        firstMs ??= performance.now()
        got += data.byteLength
        if (got >= bytes) resolve({ firstMs, doneMs: performance.now(), length: got })
      }
    }
  })
  await pc.setRemoteDescription({ type: 'offer', sdp })
  return localDescription(pc, () => pc.createAnswer())
}
