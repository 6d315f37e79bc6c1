side=client port=15617 cmd=iperf -c 127.0.0.1 -p 15617 -u -e -i 1 --full-duplex -b 1M -t 2
exit=0
