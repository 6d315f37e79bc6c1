side=client port=15384 cmd=iperf -c 127.0.0.1 -p 15384 -i 1 --full-duplex -t 2
exit=0
